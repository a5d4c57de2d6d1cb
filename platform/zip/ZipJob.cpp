#include "ZipJob.h"

#include <new>

#include "Atl.h"
#include "WideString.h"
#include "ZipArchive.h"
#include "ZipComponent.h"
#include "ZipEntryName.h"
#include "ZipSourceFile.h"

namespace qn::zip {

LONG ZipJob::Run() {
  try {
    std::vector<BYTE> archive;
    LONG result = ZRSuccess;
    if (m_settings.sourceFile.empty()) {
      result = TakeMemorySource();
      if (result != ZRSuccess) return result;
      result = BuildArchive(m_entryName, std::move(m_data), m_settings.compressionLevel, archive);
    } else {
      // A source file is read in pieces while it is compressed, never held whole.
      ZipSourceFile source;
      result = TakeFileSource(source);
      if (result != ZRSuccess) return result;
      result = BuildArchive(
          m_entryName, [&](struct zip* zip) { return source.MakeSource(zip); }, m_settings.compressionLevel, archive);
      if (result != ZRSuccess && source.ReadFailed()) result = ZRSourceReadFailed;
    }
    if (result != ZRSuccess) return result;
    return WriteArchiveFile(m_settings.archiveFile, archive);
  } catch (const std::bad_alloc&) {
    return ZRCompressionFailed;
  }
}

LONG ZipJob::TakeFileSource(ZipSourceFile& source) {
  // Opened before the sinks name it, so that no name is asked for a file
  // that cannot be opened.
  LONG result = source.Open(m_settings.sourceFile);
  if (result != ZRSuccess) return result;
  std::u16string name = StoredEntryName(m_settings.sourceFile);
  m_events.FireNameStoredFile(name, m_settings.sourceFile);
  return SetEntryName(name);
}

LONG ZipJob::TakeMemorySource() {
  LONG index = 0;
  std::u16string name;
  if (!m_events.FireQuerySourceName(index, name)) return ZRNoData;
  LONG result = SetEntryName(name);
  if (result != ZRSuccess) return result;
  result = ReadMemoryData(index, name);
  if (result != ZRSuccess) return result;
  // One entry per archive: a further source would be lost, so it fails the call.
  std::u16string next;
  if (m_events.FireQuerySourceName(++index, next)) return ZRTooManySources;
  return ZRSuccess;
}

LONG ZipJob::ReadMemoryData(LONG index, const std::u16string& name) {
  for (;;) {
    CComVariant chunk;
    VARIANT_BOOL done = VARIANT_FALSE;
    m_events.FireReadSourceData(index, name, chunk, done);
    if (chunk.vt == VT_EMPTY) return ZRNoData;
    if (chunk.vt != (VT_ARRAY | VT_UI1) || chunk.parray == nullptr) return ZRSourceReadFailed;
    SAFEARRAY* array = chunk.parray;
    if (::SafeArrayGetDim(array) != 1 || ::SafeArrayGetElemsize(array) != 1) return ZRSourceReadFailed;
    const ULONG count = array->rgsabound[0].cElements;
    // A sink that gives nothing and is not done would be asked forever.
    if (count == 0 && done == VARIANT_FALSE) return ZRNoData;
    if (count > 0) {
      void* bytes = nullptr;
      if (FAILED(::SafeArrayAccessData(array, &bytes))) return ZRSourceReadFailed;
      // The bytes start at the array's first element, whatever its lower bound.
      const BYTE* first = static_cast<const BYTE*>(bytes);
      try {
        m_data.insert(m_data.end(), first, first + count);
      } catch (...) {
        ::SafeArrayUnaccessData(array);
        throw;
      }
      ::SafeArrayUnaccessData(array);
    }
    if (done != VARIANT_FALSE) return ZRSuccess;
  }
}

LONG ZipJob::SetEntryName(const std::u16string& given) {
  const std::u16string stored = StoredEntryName(given);
  if (stored.empty()) return ZRBadEntryName;
  if (stored != given) {
    m_events.FireWarning(u"The name '" + given + u"' is stored as '" + stored + u"'.", ZWNameShortened);
  }
  m_entryName = qn::ToUtf8(stored);
  return ZRSuccess;
}

}  // namespace qn::zip

#include "ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "DirectoryApi.h"
#include "FileApi.h"
#include "HandleTable.h"
#include "LastError.h"
#include "TempLeftovers.h"
#include "ZipComponent.h"

namespace qn::zip {

namespace {

struct ArchiveDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFreer {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using UniqueArchive = std::unique_ptr<zip_t, ArchiveDiscarder>;
using UniqueSource = std::unique_ptr<zip_source_t, SourceFreer>;
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Reads everything the (closed) buffer source holds, in one piece of its size.
bool ReadAll(zip_source_t* source, std::vector<BYTE>& out) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return false;
  out.resize(static_cast<size_t>(stat.size));
  if (zip_source_open(source) != 0) return false;
  const zip_int64_t n = zip_source_read(source, out.data(), out.size());
  zip_source_close(source);
  return n >= 0 && static_cast<zip_uint64_t>(n) == stat.size;
}

// The folder part of a Windows path ("C:\a\b.zip" -> "C:\a", "C:\b.zip" -> "C:\").
bool FolderOf(std::u16string_view path, std::u16string& folder) {
  const size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string_view::npos) return false;
  folder.assign(path.substr(0, slash == 2 && path[1] == u':' ? slash + 1 : slash));
  return !folder.empty();
}

// Writes all bytes to the open file.
bool WriteAll(HANDLE file, std::span<const BYTE> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, want, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// Writes all bytes to the new file at path and flushes them to the disk.
bool WriteNewFile(const std::u16string& path, std::span<const BYTE> bytes) {
  HANDLE raw = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return false;
  const UniqueHandle file(raw);
  return WriteAll(file.get(), bytes) && ::FlushFileBuffers(file.get()) != FALSE;
}

// Writes the archive straight into a file that holds nothing (a new name, or
// an empty file made to receive it): no copy beside it, no rename and no
// flush, since a failure or a crash loses nothing that was there. One open
// both finds out and claims the file. `held` says the path holds something
// to keep (a file with bytes in it, or what does not open as a file, such as
// a folder): nothing was written and the caller goes the safe way. A failure
// leaves the path as it was found: an empty file, else no file.
LONG WriteInPlace(const std::u16string& path, std::span<const BYTE> archive, bool& held) {
  held = false;
  HANDLE raw = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    held = true;
    return ZRCannotCreateArchive;
  }
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  UniqueHandle file(raw);
  LARGE_INTEGER size{};
  if (existed && (!::GetFileSizeEx(file.get(), &size) || size.QuadPart != 0)) {
    held = true;
    return ZRCannotCreateArchive;
  }
  if (WriteAll(file.get(), archive)) return ZRSuccess;
  LARGE_INTEGER start{};
  if (existed && ::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get()))
    return ZRCannotCreateArchive;
  file.reset();
  ::DeleteFileW(path.c_str());
  return ZRCannotCreateArchive;
}

}  // namespace

LONG BuildArchive(const std::string& entryName, const EntrySource& makeEntry, LONG level, std::vector<BYTE>& archive,
                  const std::function<void()>& compressed) {
  archive.clear();
  if (level < 0 || level > 9) return ZRCompressionFailed;
  zip_error_t error;
  zip_error_init(&error);
  UniqueSource buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  zip_error_fini(&error);
  if (!buffer) return ZRCompressionFailed;

  zip_error_init(&error);
  UniqueArchive zip(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  zip_error_fini(&error);
  if (!zip) return ZRCompressionFailed;
  // The archive now owns a reference to the buffer; ours outlives the close,
  // which is where the archive's bytes land.
  zip_source_keep(buffer.get());

  UniqueSource entry(makeEntry(zip.get()));
  if (!entry) return ZRCompressionFailed;
  const zip_int64_t index = zip_file_add(zip.get(), entryName.c_str(), entry.get(), ZIP_FL_ENC_UTF_8);
  if (index < 0) return ZRCompressionFailed;
  entry.release();  // the archive owns it once added

  const zip_int32_t method = level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), method, static_cast<zip_uint32_t>(level)) !=
      0) {
    return ZRCompressionFailed;
  }
  if (zip_close(zip.get()) != 0) return ZRCompressionFailed;
  zip.release();  // closed: nothing left to discard
  if (compressed) compressed();

  try {
    if (!ReadAll(buffer.get(), archive)) {
      archive.clear();
      return ZRCompressionFailed;
    }
  } catch (const std::bad_alloc&) {
    archive.clear();
    return ZRCompressionFailed;
  }
  return ZRSuccess;
}

LONG BuildArchive(const std::string& entryName, std::vector<BYTE>&& data, LONG level, std::vector<BYTE>& archive) {
  return BuildArchive(
      entryName,
      [&](zip_t* zip) { return zip_source_buffer(zip, data.empty() ? nullptr : data.data(), data.size(), 0); }, level,
      archive,
      [&] { std::vector<BYTE>().swap(data); });  // compressed: the source goes before the archive is copied out
}

LONG WriteArchiveFile(std::u16string_view path, std::span<const BYTE> archive) {
  const std::u16string target(path);
  bool held = true;
  if (!target.empty()) {
    const LONG written = WriteInPlace(target, archive, held);
    if (!held) return written;
  }
  std::u16string folder;
  if (!FolderOf(path, folder)) return ZRCannotCreateArchive;
  OLECHAR temp[MAX_PATH] = {};
  if (::GetTempFileNameW(folder.c_str(), qn::kZipTempPrefix, 0, temp) == 0) return ZRCannotCreateArchive;
  const std::u16string tempPath(temp);
  if (!WriteNewFile(tempPath, archive) || !::MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileW(tempPath.c_str());
    return ZRCannotCreateArchive;
  }
  return ZRSuccess;
}

}  // namespace qn::zip

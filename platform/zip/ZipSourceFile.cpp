/*
 * Feeds an open file to libzip through a callback source. Open comes first, because it stores the
 * handle and size that the callback relies on; MakeSource then stamps the time and gives libzip a
 * raw pointer to the State. From there libzip drives Command, and State tracks the position and
 * remembers a failure, which ReadFailed reports after the archive work.
 */
#include "ZipSourceFile.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "FileApi.h"
#include "HandleTable.h"
#include "ZipComponent.h"

namespace qn::zip {

struct ZipSourceFile::State {
  ~State() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    zip_error_fini(&error);
  }

  HANDLE file = INVALID_HANDLE_VALUE;
  zip_uint64_t size = 0;
  // Bytes handed out since the last open. It stays at or below size, so size - done cannot wrap.
  zip_uint64_t done = 0;
  time_t made = 0;  // the entry's time, as a source of bytes in memory gives it
  bool failed = false;
  zip_error_t error{};

  zip_int64_t Fail() {
    failed = true;
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }

  // One call gives at most 1 << 24 bytes, which also keeps the cast to DWORD lossless.
  zip_int64_t Read(void* buffer, zip_uint64_t length) {
    // Never more than the size it had when opened: the entry's header says that size.
    const zip_uint64_t want = std::min<zip_uint64_t>({length, size - done, 1u << 24});
    // Zero tells libzip that the data has ended; an empty file gets here on its first read.
    if (want == 0) return 0;
    DWORD got = 0;
    if (!::ReadFile(file, buffer, static_cast<DWORD>(want), &got, nullptr)) return Fail();
    if (got == 0) return Fail();  // the file shrank under us
    done += got;
    return got;
  }

  static zip_int64_t Command(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<State*>(self);
    switch (command) {
      case ZIP_SOURCE_OPEN: {
        LARGE_INTEGER start{};
        // The count and the file pointer go back to the start together, so a reopened source
        // delivers the whole file again.
        state->done = 0;
        return ::SetFilePointerEx(state->file, start, nullptr, FILE_BEGIN) ? 0 : state->Fail();
      }
      case ZIP_SOURCE_READ:
        return state->Read(data, length);
      case ZIP_SOURCE_CLOSE:
      // Nothing is released here: the handle belongs to State, which lives as long as the
      // ZipSourceFile.
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = state->size;
        stat->mtime = state->made;
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*stat);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

ZipSourceFile::ZipSourceFile() : m_state(std::make_unique<State>()) { zip_error_init(&m_state->error); }
ZipSourceFile::~ZipSourceFile() = default;

LONG ZipSourceFile::Open(std::u16string_view path) {
  const std::u16string zpath(path);
  m_state->file = ::CreateFileW(zpath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_state->file == INVALID_HANDLE_VALUE) return ZRCannotOpenSource;
  LARGE_INTEGER size{};
  // On failure the handle stays in State, whose destructor closes it.
  if (!::GetFileSizeEx(m_state->file, &size) || size.QuadPart < 0) return ZRSourceReadFailed;
  m_state->size = static_cast<zip_uint64_t>(size.QuadPart);
  return ZRSuccess;
}

zip_source* ZipSourceFile::MakeSource(struct zip* archive) {
  m_state->made = std::time(nullptr);
  return zip_source_function(archive, &State::Command, m_state.get());
}

bool ZipSourceFile::ReadFailed() const { return m_state->failed; }

}  // namespace qn::zip

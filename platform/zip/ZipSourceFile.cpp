#include "ZipSourceFile.h"

#include <algorithm>
#include <memory>
#include <string>

#include "FileApi.h"
#include "HandleTable.h"
#include "ZipComponent.h"

namespace qn::zip {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

LONG ReadSourceFile(std::u16string_view path, std::vector<BYTE>& data) {
  data.clear();
  const std::u16string zpath(path);
  HANDLE raw = ::CreateFileW(zpath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return ZRCannotOpenSource;
  const UniqueHandle file(raw);

  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return ZRSourceReadFailed;
  data.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < data.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
    DWORD got = 0;
    if (!::ReadFile(file.get(), data.data() + done, want, &got, nullptr)) return ZRSourceReadFailed;
    if (got == 0) return ZRSourceReadFailed;  // the file shrank under us
    done += got;
  }
  return ZRSuccess;
}

}  // namespace qn::zip

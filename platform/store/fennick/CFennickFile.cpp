/*
 * Serves a regular file as a read-only COM stream. Opening maps the Windows path to a local one
 * and keeps a descriptor, and reads go through pread at a position held in the object. The lock
 * covers descriptor, path, position and delete flag; a descriptor of -1 means closed, and Read,
 * Seek and Clone then return E_UNEXPECTED. The final release closes the file and, if asked to,
 * deletes it.
 */
#include "CFennickFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "FennickCall.h"
#include "MachineRoot.h"

using qn::fennick::Call;

namespace {

// Errors without a case of their own, such as running out of descriptors, are reported as a read
// fault.
HRESULT FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case EISDIR:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    default:
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
  }
}

}  // namespace

HRESULT CFennickFile::CreateOpen(const std::u16string& path, bool deleteOnRelease, IFennickFile** file) {
  CComObject<CFennickFile>* object = nullptr;
  HRESULT hr = CComObject<CFennickFile>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  CComPtr<IFennickFile> holder;
  if (FAILED(hr = qn::fennick::HandOut(object, &holder))) return hr;
  // The holder already owns the object, so a failed open releases it on return.
  if (FAILED(hr = object->OpenFile(path, deleteOnRelease))) return hr;
  *file = holder.Detach();
  return S_OK;
}

void CFennickFile::FinalRelease() {
  CloseFile();
  std::u16string doomed;
  {
    qn::MutexScope lock(m_lock);
    if (m_deleteOnRelease) doomed = m_path;
  }
  // The path was copied under the lock, so removal runs without it. The error code form is used
  // because a failed removal has nobody to report to.
  if (!doomed.empty()) {
    std::error_code ec;
    std::filesystem::remove(qn::MapWindowsPath(doomed), ec);
  }
}

HRESULT CFennickFile::OpenFile(const std::u16string& path, bool deleteOnRelease) {
  qn::MutexScope lock(m_lock);
  std::filesystem::path mapped;
  DWORD error = 0;
  if (!qn::TryMapWindowsPath(path, mapped, error)) return HRESULT_FROM_WIN32(error);
  int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    std::error_code ec;
    // ENOENT does not say which part is missing, so the parent decides: for /a/b/c, a missing /a/b
    // gives path not found, otherwise file not found.
    if (error == ENOENT && !std::filesystem::is_directory(mapped.parent_path(), ec))
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return FromErrno(error);
  }
  struct stat st {};
  // A read-only open also succeeds on a directory, so anything but a regular file is turned away
  // here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  // Members change only after every check has passed, so a failed reopen leaves the earlier file
  // and position in use.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  m_path = path;
  m_position = 0;
  m_deleteOnRelease = deleteOnRelease;
  return S_OK;
}

void CFennickFile::CloseFile() {
  qn::MutexScope lock(m_lock);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// The caller must hold m_lock. The size is asked of the system each time, and is 0 when closed or
// when fstat fails.
uint64_t CFennickFile::FileSize() const {
  struct stat st {};
  return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The two middle arguments are ignored: the file is opened for reading whatever they say.
STDMETHODIMP CFennickFile::Open(BSTR path, LONG, LONG, LONG deleteOnRelease) {
  return Call("IFennickFile::Open", [&]() -> HRESULT {
    if (!path || !*path) return E_INVALIDARG;
    return OpenFile(std::u16string(path, SysStringLen(path)), deleteOnRelease != 0);
  });
}

STDMETHODIMP CFennickFile::Close() {
  return Call("IFennickFile::Close", [&]() -> HRESULT {
    CloseFile();
    return S_OK;
  });
}

STDMETHODIMP CFennickFile::get_Path(BSTR* pPath) {
  return Call("IFennickFile::get_Path", [&]() -> HRESULT {
    if (!pPath) return E_POINTER;
    qn::MutexScope lock(m_lock);
    return CComBSTR(m_path.c_str()).CopyTo(pPath);
  });
}

// Sizes beyond a LONG are capped, so a 3 GiB file reports 2147483647; Stat gives the full value.
STDMETHODIMP CFennickFile::get_Size(LONG* pSize) {
  return Call("IFennickFile::get_Size", [&]() -> HRESULT {
    if (!pSize) return E_POINTER;
    qn::MutexScope lock(m_lock);
    *pSize = static_cast<LONG>(std::min<uint64_t>(FileSize(), 0x7FFFFFFF));
    return S_OK;
  });
}

// Keeps reading until cb bytes or the end of the file, and a short count returns S_FALSE. In a
// 10-byte file at position 4, asking for 10 gives 6 bytes, S_FALSE and position 10.
STDMETHODIMP CFennickFile::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  qn::MutexScope lock(m_lock);
  if (m_fd < 0) return E_UNEXPECTED;
  ULONG total = 0;
  while (total < cb) {
    ssize_t n = ::pread(m_fd, static_cast<char*>(pv) + total, cb - total, static_cast<off_t>(m_position));
    if (n < 0) {
      if (errno == EINTR) continue;
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
    if (n == 0) break;
    total += static_cast<ULONG>(n);
    m_position += static_cast<uint64_t>(n);
  }
  if (pcbRead) *pcbRead = total;
  return total < cb ? S_FALSE : S_OK;
}

STDMETHODIMP CFennickFile::Write(const void*, ULONG, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  return STG_E_ACCESSDENIED;
}

// A target before the start is refused and the position stays put, while one past the end is
// accepted and later reads there return no bytes. With 100 bytes, -20 from the end gives 80.
STDMETHODIMP CFennickFile::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  qn::MutexScope lock(m_lock);
  if (m_fd < 0) return E_UNEXPECTED;
  int64_t base = 0;
  switch (dwOrigin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<int64_t>(m_position);
      break;
    case STREAM_SEEK_END:
      base = static_cast<int64_t>(FileSize());
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  int64_t target = base + dlibMove.QuadPart;
  if (target < 0) return STG_E_INVALIDFUNCTION;
  m_position = static_cast<uint64_t>(target);
  if (plibNewPosition) plibNewPosition->QuadPart = m_position;
  return S_OK;
}

STDMETHODIMP CFennickFile::SetSize(ULARGE_INTEGER) { return STG_E_ACCESSDENIED; }

// Copies from the current position and moves it along. The lock is taken inside each Read and not
// held while the target writes. A cb of 150000 goes in pieces of 65536, 65536 and 18928; reaching
// the end of the file early still returns S_OK.
STDMETHODIMP CFennickFile::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                  ULARGE_INTEGER* pcbWritten) {
  if (pcbRead) pcbRead->QuadPart = 0;
  if (pcbWritten) pcbWritten->QuadPart = 0;
  if (!pstm) return STG_E_INVALIDPOINTER;
  uint64_t left = cb.QuadPart;
  char buffer[64 * 1024];
  while (left > 0) {
    ULONG read = 0;
    HRESULT hr = Read(buffer, static_cast<ULONG>(std::min<uint64_t>(left, sizeof(buffer))), &read);
    if (FAILED(hr)) return hr;
    if (read == 0) break;
    ULONG written = 0;
    if (FAILED(hr = pstm->Write(buffer, read, &written))) return hr;
    if (pcbRead) pcbRead->QuadPart += read;
    if (pcbWritten) pcbWritten->QuadPart += written;
    left -= read;
  }
  return S_OK;
}

// Nothing is ever written, so there is nothing to commit or revert and both succeed.
STDMETHODIMP CFennickFile::Commit(DWORD) { return S_OK; }
STDMETHODIMP CFennickFile::Revert() { return S_OK; }
STDMETHODIMP CFennickFile::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
STDMETHODIMP CFennickFile::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

STDMETHODIMP CFennickFile::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  if (!pstatstg) return STG_E_INVALIDPOINTER;
  qn::MutexScope lock(m_lock);
  *pstatstg = STATSTG{};
  pstatstg->type = STGTY_STREAM;
  pstatstg->cbSize.QuadPart = FileSize();
  pstatstg->grfMode = STGM_READ;
  if (!(grfStatFlag & STATFLAG_NONAME)) {
    // The extra unit is the terminator: a 5-character path takes 12 bytes. CoTaskMemAlloc is
    // required because the caller frees the name with CoTaskMemFree.
    size_t bytes = (m_path.size() + 1) * sizeof(char16_t);
    auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!name) return E_OUTOFMEMORY;
    std::memcpy(name, m_path.c_str(), bytes);
    pstatstg->pwcsName = name;
  }
  return S_OK;
}

// The copy opens the same path again, so it has its own descriptor and position.
STDMETHODIMP CFennickFile::Clone(IStream** ppstm) {
  if (!ppstm) return STG_E_INVALIDPOINTER;
  *ppstm = nullptr;
  std::u16string path;
  uint64_t position = 0;
  {
    qn::MutexScope lock(m_lock);
    if (m_fd < 0) return E_UNEXPECTED;
    path = m_path;
    position = m_position;
  }
  CComPtr<IFennickFile> copy;
  // Passing false leaves deletion to the original, so releasing a clone does not remove the file
  // under it.
  HRESULT hr = CreateOpen(path, false, &copy);
  if (FAILED(hr)) return hr;
  CComQIPtr<IStream> stream(copy);
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(position);
  stream->Seek(to, STREAM_SEEK_SET, nullptr);
  *ppstm = stream.Detach();
  return S_OK;
}

// MemoryStream: IStream over a growable block of memory. Clones share the
// block (and its lock) and keep their own seek positions.
#include "MemoryStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>
#include "QnMutex.h"

namespace qn {

namespace {

// As a stream on a global memory block, sizes and positions stay below 4 GiB.
constexpr ULONGLONG kMaxSize = 0xFFFFFFFFull;

// One block is held through a shared_ptr by a stream and its clones, so it lives until the last of
// them is released. The mutex guards the bytes and also each stream's m_position.
struct SharedBytes {
  SharedBytes() = default;
  explicit SharedBytes(std::vector<BYTE> bytes) : data(std::move(bytes)) {}
  qn::Mutex mutex;
  std::vector<BYTE> data QN_GUARDED_BY(mutex);
};

class MemoryStream final : public IStream {
 public:
  MemoryStream(std::shared_ptr<SharedBytes> bytes, ULONGLONG position)
      : m_bytes(std::move(bytes)), m_position(position) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppvObject = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  // The count is kept in a local because m_refs can no longer be read after delete this.
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    qn::MutexScope lock(m_bytes->mutex);
    // A position at or past the end gives 0 bytes with S_OK, and testing that first keeps the
    // unsigned subtraction from wrapping. With 10 bytes in the block, position 8 and cb 5, n is 2.
    const ULONG n = m_position >= m_bytes->data.size()
                        ? 0
                        : static_cast<ULONG>(std::min<ULONGLONG>(cb, m_bytes->data.size() - m_position));
    if (n > 0) std::memcpy(pv, m_bytes->data.data() + m_position, n);
    m_position += n;
    if (pcbRead != nullptr) *pcbRead = n;
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    // An empty write leaves before the resize, so after a seek past the end it does not grow the
    // block.
    if (cb == 0) return S_OK;
    qn::MutexScope lock(m_bytes->mutex);
    auto& data = m_bytes->data;
    // m_position never passes kMaxSize and cb has 32 bits, so this 64-bit sum cannot wrap before
    // it is checked.
    const ULONGLONG end = m_position + cb;
    if (end > kMaxSize) return STG_E_MEDIUMFULL;
    // The block grows before anything is copied, so a failed allocation leaves both the bytes and
    // the position as they were.
    try {
      if (end > data.size()) data.resize(end);  // a gap after a seek past the end reads as zeros
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::memcpy(data.data() + m_position, pv, cb);
    m_position = end;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    qn::MutexScope lock(m_bytes->mutex);
    LONGLONG base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(m_position);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(m_bytes->data.size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    // Both operands stay within +-2^63 only when the move does: check before adding.
    if ((dlibMove.QuadPart < 0 && -(dlibMove.QuadPart + 1) >= base) ||
        (dlibMove.QuadPart > 0 && static_cast<ULONGLONG>(dlibMove.QuadPart) > kMaxSize - static_cast<ULONGLONG>(base)))
      return STG_E_INVALIDFUNCTION;
    // The + 1 in the check lets the lowest LONGLONG be negated without overflow. From base 10, a
    // move of -10 compares 9 >= 10 and lands on 0, while -11 compares 10 >= 10 and is refused with
    // m_position unchanged. Landing past the end is allowed, up to kMaxSize.
    m_position = static_cast<ULONGLONG>(base + dlibMove.QuadPart);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = m_position;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    if (libNewSize.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
    qn::MutexScope lock(m_bytes->mutex);
    try {
      // Growth adds zero bytes. No position is adjusted, so a cut can leave this stream and its
      // clones past the end, where Read returns 0 bytes.
      m_bytes->data.resize(libNewSize.QuadPart);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    if (pstm == nullptr) return STG_E_INVALIDPOINTER;
    // Taken out under the lock and written outside it: the target may be a
    // clone of this stream, sharing the lock.
    std::vector<BYTE> chunk;
    {
      qn::MutexScope lock(m_bytes->mutex);
      const ULONGLONG n =
          m_position >= m_bytes->data.size() ? 0 : std::min<ULONGLONG>(cb.QuadPart, m_bytes->data.size() - m_position);
      try {
        chunk.assign(m_bytes->data.begin() + static_cast<ptrdiff_t>(m_position),
                     m_bytes->data.begin() + static_cast<ptrdiff_t>(m_position + n));
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      // The position moves by what was taken, before the target is written; a failing or short
      // write does not move it back.
      m_position += n;
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = chunk.size();
    ULONG written = 0;
    // The block stays within kMaxSize, so the chunk's size fits a ULONG. An empty chunk succeeds
    // without calling the target.
    const HRESULT hr = chunk.empty() ? S_OK : pstm->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
    if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
    return hr;
  }

  // Changes are made in place: there is nothing to commit or revert.
  STDMETHODIMP Commit(DWORD /*grfCommitFlags*/) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    if (grfStatFlag != STATFLAG_DEFAULT && grfStatFlag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    *pstatstg = STATSTG{};  // a memory stream has no name
    pstatstg->type = STGTY_STREAM;
    pstatstg->grfMode = STGM_READWRITE;
    qn::MutexScope lock(m_bytes->mutex);
    pstatstg->cbSize.QuadPart = m_bytes->data.size();
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    ULONGLONG position;
    {
      // m_position needs the lock even for a read, so it is copied out here. The clone starts at
      // this position and then moves on its own, while a write through either stream is seen by
      // both.
      qn::MutexScope lock(m_bytes->mutex);
      position = m_position;
    }
    *ppstm = new (std::nothrow) MemoryStream(m_bytes, position);
    return *ppstm != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~MemoryStream() = default;

  // Starts at one for the pointer that CreateMemoryStream or Clone hands out, so neither calls
  // AddRef.
  std::atomic<ULONG> m_refs{1};
  // Never reseated after construction, so methods may follow it to the mutex before holding any
  // lock.
  const std::shared_ptr<SharedBytes> m_bytes;
  ULONGLONG m_position QN_GUARDED_BY(m_bytes->mutex);
};

}  // namespace

HRESULT CreateMemoryStream(IStream** ppstm) { return CreateMemoryStream(std::vector<BYTE>(), ppstm); }

HRESULT CreateMemoryStream(std::vector<BYTE> bytes, IStream** ppstm) {
  if (ppstm == nullptr) return E_POINTER;
  *ppstm = nullptr;
  // Seek subtracts the block's size from kMaxSize and relies on it never being larger, so a bigger
  // block is refused here.
  if (bytes.size() > kMaxSize) return STG_E_MEDIUMFULL;
  std::shared_ptr<SharedBytes> shared;
  try {
    shared = std::make_shared<SharedBytes>(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *ppstm = new (std::nothrow) MemoryStream(std::move(shared), 0);
  return *ppstm != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qn

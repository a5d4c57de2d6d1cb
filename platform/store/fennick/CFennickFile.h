// FennickFile: a file, named by its Windows path, read as a stream. Opened with
// a non-zero deleteOnRelease it removes the file when the object goes (the
// library's own temporary files, and archives handed to it for reading).
#pragma once

#include <mutex>
#include <string>

#include "FennickObjects.h"
#include "ObjIdl.h"
#include "QnMutex.h"

class CFennickFile : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CFennickFile, &CLSID_FennickFile>,
                     public IDispatchImpl<IFennickFile>,
                     public IStream {
 public:
  DECLARE_REGISTRY_CLASS(u"FennickFile Class", u"Fennick.File.1", u"Fennick.File", u"Free")
  BEGIN_COM_MAP(CFennickFile)
    COM_INTERFACE_ENTRY(IFennickFile)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IStream)
    COM_INTERFACE_ENTRY(ISequentialStream)
  END_COM_MAP()

  // A new file object opened on `path`.
  static HRESULT CreateOpen(const std::u16string& path, bool deleteOnRelease, IFennickFile** file);

  void FinalRelease();

  // IFennickFile
  STDMETHODIMP Open(BSTR path, LONG access, LONG share, LONG deleteOnRelease) override;
  STDMETHODIMP Close() override;
  STDMETHODIMP get_Path(BSTR* pPath) override;
  STDMETHODIMP get_Size(LONG* pSize) override;
  // IStream (read-only)
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  STDMETHODIMP Commit(DWORD grfCommitFlags) override;
  STDMETHODIMP Revert() override;
  STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
  STDMETHODIMP Clone(IStream** ppstm) override;

 private:
  HRESULT OpenFile(const std::u16string& path, bool deleteOnRelease);
  void CloseFile();
  uint64_t FileSize() const QN_REQUIRES(m_lock);

  qn::Mutex m_lock;
  std::u16string m_path QN_GUARDED_BY(m_lock);
  int m_fd QN_GUARDED_BY(m_lock) = -1;
  uint64_t m_position QN_GUARDED_BY(m_lock) = 0;
  bool m_deleteOnRelease QN_GUARDED_BY(m_lock) = false;
};

// One attachment: names, method, content id, sizes and data. The data is read
// between BeginDataAccess and EndDataAccess as a stream over a copy in memory,
// or, for large data, as a FennickFile over a temporary file that goes when
// the data object is released. put_Data copies the bytes it is given.
#pragma once

#include <memory>
#include <mutex>

#include "FennickInternal.h"
#include "FennickObjects.h"
#include "QnMutex.h"

class CFennickAttachment : public CComObjectRootEx<CComMultiThreadModel>,
                           public IDispatchImpl<IFennickAttachment2>,
                           public IFennickAttachmentState {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickAttachment)
  BEGIN_COM_MAP(CFennickAttachment)
    COM_INTERFACE_ENTRY(IFennickAttachment2)
    COM_INTERFACE_ENTRY(IFennickAttachment)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IFennickAttachmentState)
  END_COM_MAP()

  // Data of this size and more is handed out in a file.
  static constexpr ULONG kFileDataThreshold = 1024 * 1024;

  static HRESULT Create(std::shared_ptr<qn::store::AttachmentState> state, IFennickAttachment** attachment);

  std::shared_ptr<qn::store::AttachmentState> State() override { return m_state; }

  STDMETHODIMP get_FileName(BSTR* pName) override;
  STDMETHODIMP put_FileName(BSTR name) override;
  STDMETHODIMP get_DisplayName(BSTR* pName) override;
  STDMETHODIMP put_DisplayName(BSTR name) override;
  STDMETHODIMP get_ContentId(BSTR* pId) override;
  STDMETHODIMP get_AttachMethod(LONG* pMethod) override;
  STDMETHODIMP put_AttachMethod(LONG method) override;
  STDMETHODIMP get_Size(LONG* pSize) override;
  STDMETHODIMP BeginDataAccess() override;
  STDMETHODIMP get_Data(IUnknown** ppData) override;
  STDMETHODIMP put_Data(IUnknown* pData) override;
  STDMETHODIMP EndDataAccess() override;
  STDMETHODIMP get_DataSize(ULONG* pSize) override;
  STDMETHODIMP Save() override;

 private:
  HRESULT MakeDataObject() QN_REQUIRES(m_lock);
  HRESULT GetText(const char* operation, ULONG tag, BSTR* out);
  HRESULT PutText(const char* operation, ULONG tag, BSTR text);

  std::shared_ptr<qn::store::AttachmentState> m_state;
  qn::Mutex m_lock;
  CComPtr<IUnknown> m_data QN_GUARDED_BY(m_lock);
};

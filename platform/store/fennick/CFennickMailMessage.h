// A message: its envelope, bodies, markers and properties, its attachments,
// and Save, which stores every change at once. Until it is saved nothing of
// its changes reaches the store.
#pragma once

#include <memory>

#include "FennickInternal.h"
#include "FennickObjects.h"
#include "MessageState.h"
#include "StoreContext.h"

// Presents one message to COM callers as a mail item, as a bag of properties and, for the
// library's own use, as the owner of a MessageState. The three views share that state, so a
// subject set by name and one set by tag change the same property. Two base classes bring in
// IDispatch, so the map names IFennickMailMessage as the one that answers for it. Changes gather
// in the state until Save is called.
class CFennickMailMessage : public CComObjectRootEx<CComMultiThreadModel>,
                            public IDispatchImpl<IFennickMailMessage>,
                            public IDispatchImpl<IFennickPropertyAccess>,
                            public IFennickMessageState {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickMailMessage)
  BEGIN_COM_MAP(CFennickMailMessage)
    COM_INTERFACE_ENTRY(IFennickMailMessage)
    COM_INTERFACE_ENTRY(IFennickMailItem)
    COM_INTERFACE_ENTRY(IFennickPropertyAccess)
    COM_INTERFACE_ENTRY2(IDispatch, IFennickMailMessage)
    COM_INTERFACE_ENTRY(IFennickMessageState)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::MessageState> state, IFennickMailStore* store,
                        IFennickMailFolder* folder, IFennickMailMessage** message);

  // Lets library code such as the folder's DeleteItems reach the folder id and message id
  // directly. The caller gets shared ownership, so the state can outlive this object.
  std::shared_ptr<qn::store::MessageState> State() override { return m_state; }

  // IFennickMailItem
  STDMETHODIMP get_Subject(BSTR* pSubject) override;
  STDMETHODIMP put_Subject(BSTR subject) override;
  STDMETHODIMP get_MessageClass(BSTR* pClass) override;
  STDMETHODIMP put_MessageClass(BSTR messageClass) override;
  STDMETHODIMP get_SubmitTime(DATE* pTime) override;
  STDMETHODIMP get_DeliveryTime(DATE* pTime) override;
  STDMETHODIMP get_ParentFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_Session(IFennickMailSession** ppSession) override;
  STDMETHODIMP get_Attachments(IFennickAttachments** ppAttachments) override;
  STDMETHODIMP get_Body(IUnknown** ppStream) override;
  STDMETHODIMP put_Body(IUnknown* pStream) override;
  // IFennickMailMessage
  STDMETHODIMP get_Size(LONG* pSize) override;
  STDMETHODIMP get_AttachmentsProcessed(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_AttachmentsProcessed(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_HTMLRemoved(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_HTMLRemoved(VARIANT_BOOL newVal) override;
  STDMETHODIMP GetPropertySize(ULONG tag, LONG* pSize) override;
  STDMETHODIMP DeleteProperty(ULONG tag) override;
  STDMETHODIMP get_ObjectA(IUnknown** ppStream) override;
  STDMETHODIMP put_BodyAlt(IUnknown* pStream) override;
  STDMETHODIMP get_FlagA(LONG* pVal) override;
  STDMETHODIMP put_FlagA(LONG newVal) override;
  STDMETHODIMP Save(VARIANT_BOOL keepOpen) override;
  // IFennickPropertyAccess
  STDMETHODIMP GetProperty(ULONG tag, VARIANT* pValue) override;
  STDMETHODIMP SetProperty(ULONG tag, VARIANT value) override;

 private:
  // These helpers take the public method's name so that Call is given the operation the caller
  // asked for and not the helper's own name.
  HRESULT GetText(const char* operation, ULONG tag, BSTR* out);
  HRESULT PutText(const char* operation, ULONG tag, BSTR text);
  HRESULT GetDate(const char* operation, ULONG tag, DATE* out);
  HRESULT GetMarker(const char* operation, qn::store::NamedMarker marker, VARIANT_BOOL* out);
  HRESULT PutMarker(const char* operation, qn::store::NamedMarker marker, VARIANT_BOOL value);

  std::shared_ptr<qn::store::MessageState> m_state;
  // Must be set, because get_Session asks it for the session without testing for null.
  CComPtr<IFennickMailStore> m_store;
  // May be null; get_ParentFolder then opens the folder by the id held in the state.
  CComPtr<IFennickMailFolder> m_folder;
};

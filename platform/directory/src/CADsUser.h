// The directory object of one account, as ADsOpenObject answers it: its
// attributes as read when it was bound (GetInfo reads them again).
#pragma once

#include <string>

#include "ActiveDs.h"
#include "Atl.h"
#include "DirectoryAccount.h"
#include "IDispatchImpl.h"
#include "QnMutex.h"

namespace qn {

class CADsUser : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IADsUser> {
 public:
  BEGIN_COM_MAP(CADsUser)
    COM_INTERFACE_ENTRY(IADsUser)
    COM_INTERFACE_ENTRY(IADs)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // A new object for account, bound by adsPath.
  static HRESULT Create(const DirectoryAccount& account, std::u16string adsPath, REFIID riid, void** ppObject);

  STDMETHODIMP get_Name(BSTR* retval) override;
  STDMETHODIMP get_Class(BSTR* retval) override;
  STDMETHODIMP get_GUID(BSTR* retval) override;
  STDMETHODIMP get_ADsPath(BSTR* retval) override;
  STDMETHODIMP get_Parent(BSTR* retval) override;
  STDMETHODIMP get_Schema(BSTR* retval) override;
  STDMETHODIMP GetInfo() override;
  STDMETHODIMP SetInfo() override;
  STDMETHODIMP Get(BSTR bstrName, VARIANT* pvProp) override;
  STDMETHODIMP Put(BSTR bstrName, VARIANT vProp) override;
  STDMETHODIMP GetEx(BSTR bstrName, VARIANT* pvProp) override;
  STDMETHODIMP PutEx(LONG lnControlCode, BSTR bstrName, VARIANT vProp) override;
  STDMETHODIMP GetInfoEx(VARIANT vProperties, LONG lnReserved) override;

 private:
  qn::Mutex m_mutex;
  DirectoryAccount m_account QN_GUARDED_BY(m_mutex);
  // Set by Create before the object is handed out, then only read: not guarded.
  std::u16string m_adsPath;
  std::u16string m_pathPrefix;  // "LDAP://" or "LDAP://server/"
};

}  // namespace qn

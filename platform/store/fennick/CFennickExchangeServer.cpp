/*
 * Hands out the name and legacy DN of one server from a record copied at creation, so its answers
 * do not depend on the database afterwards.
 */
#include "CFennickExchangeServer.h"

#include "FennickCall.h"

using qn::fennick::Call;

HRESULT CFennickExchangeServer::Create(const qn::store::ServerRecord& record, IFennickExchangeServer** server) {
  if (!server) return E_POINTER;
  *server = nullptr;
  CComObject<CFennickExchangeServer>* object = nullptr;
  HRESULT hr = CComObject<CFennickExchangeServer>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_record = record;
  return qn::fennick::HandOut(object, server);
}

STDMETHODIMP CFennickExchangeServer::get_Name(BSTR* pName) {
  return Call("IFennickExchangeServer::get_Name", [&]() -> HRESULT {
    if (!pName) return E_POINTER;
    // CopyTo allocates a new BSTR that the caller must free; the record's own text is not exposed.
    return CComBSTR(m_record.name.c_str()).CopyTo(pName);
  });
}

STDMETHODIMP CFennickExchangeServer::get_LegacyDN(BSTR* pDN) {
  return Call("IFennickExchangeServer::get_LegacyDN", [&]() -> HRESULT {
    if (!pDN) return E_POINTER;
    return CComBSTR(m_record.legacyDn.c_str()).CopyTo(pDN);
  });
}

/*
 * Opens rows in the control's transaction manager, marks them as failed, and fetches the mail
 * store of a session. Getters that succeed but hand back null raise E_POINTER, so callers get
 * either a usable pointer or an exception. LogErrorById chains the first two functions and
 * swallows whatever they raise.
 */
#include "ControlRows.h"

#include "StringTable.h"

namespace qn::service {

CComPtr<IQnTransaction2> StartTransaction(ITarvelControl* control, UINT titleId) {
  CComPtr<IQnTransactionManager> manager;
  qn::Check(control->get_TransactionManager(&manager));
  if (!manager) qn::Check(E_POINTER);
  CComPtr<IQnTransaction> started;
  qn::Check(manager->StartTransaction(&started));
  if (!started) qn::Check(E_POINTER);
  CComPtr<IQnTransaction2> row;
  qn::Check(started->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&row)));
  CComBSTR title(std::u16string_view(qn::LoadModuleString(titleId)));
  qn::Check(row->put_Title(title));
  return row;
}

void SetTransactionError(IQnTransaction2* row, HRESULT hr) {
  CComVariant code;
  // The code is kept as a signed 32-bit number: 0x80070005 is stored as -2147024891.
  code.vt = VT_I4;
  code.lVal = hr;
  // The code goes in before the status, so a row marked TSError has its HRESULT.
  qn::Check(row->put_Property(CComBSTR(u"HRESULT"), code));
  qn::Check(row->put_Status(TSError));
}

void LogErrorById(ITarvelControl* control, UINT id, HRESULT hr) noexcept {
  try {
    SetTransactionError(StartTransaction(control, id), hr);
  } catch (...) {
    // Nothing is left to tell of a failure that cannot be recorded.
  }
}

CComPtr<IFennickMailStore> NewSessionStore(ITarvelControl* control) {
  CComPtr<IFennickMailSession2> session;
  qn::Check(control->get_MailSession(&session));
  if (!session) qn::Check(E_POINTER);
  CComPtr<IFennickMailStore> store;
  qn::Check(session->get_MailStore(&store));
  if (!store) qn::Check(E_POINTER);
  return store;
}

}  // namespace qn::service

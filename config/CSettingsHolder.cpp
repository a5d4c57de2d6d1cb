#include "CSettingsHolder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "CComPtr.h"
#include "CComVariant.h"
#include "CQnTarvConfigApp.h"
#include "CTarvSettings.h"
#include "ErrorReporting.h"
#include "LedgerlineLib.h"
#include "ObjBase.h"
#include "StringTable.h"

namespace {

bool ServingIncomingCall() {
  CComPtr<IServerSecurity> context;
  return SUCCEEDED(CoGetCallContext(IID_IServerSecurity, reinterpret_cast<void**>(&context)));
}

// A transaction of this process, made only to be formatted.
CComPtr<IQnTransaction2> ErrorTransaction(HRESULT hr, const std::u16string& operation) {
  CComPtr<IUnknown> unknown;
  qn::Check(
      CoCreateInstance(CLSID_QnTransaction, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  CComPtr<IQnTransaction2> transaction;
  qn::Check(unknown->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&transaction)));
  CComBSTR title(operation);
  qn::Check(transaction->put_Title(title));
  CComBSTR key(u"HRESULT");
  CComVariant code(static_cast<LONG>(hr));
  qn::Check(transaction->put_Property(key, code));
  qn::Check(transaction->put_Status(TSError));
  return transaction;
}

}  // namespace

std::u16string CSettingsHolder::GetHelpFile() { return {}; }

CSettingsHolder::~CSettingsHolder() = default;

void CSettingsHolder::SetOperation(UINT stringId) { Operation = qn::LoadModuleString(stringId); }

void CSettingsHolder::ReportError(QWidget* window, HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  // The next step connects afresh; the box is then the program's own.
  if (Settings != nullptr) Settings->ForgetConnectionAfter(hr);
  if (!ServingIncomingCall()) {
    ShowReport(window, hr);
    return;
  }
  // The page may be gone and the run over when the report is shown: it takes
  // the settings the application holds then.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [owner = QPointer<QWidget>(window), hr, operation = Operation] {
        CSettingsHolder holder;
        holder.Settings = TheApp().Settings;
        holder.Operation = operation;
        holder.ShowReport(owner.data(), hr);
      },
      Qt::QueuedConnection);
}

void CSettingsHolder::ShowReport(QWidget* window, HRESULT hr) {
  std::u16string text;
  try {
    CComPtr<IQnTransaction2> transaction = ErrorTransaction(hr, Operation);
    if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
    if (Settings->Connection) {
      // Connected: the box reads as the error block of the product log.
      CComPtr<ITarvelControl> control = Settings->GetControl();
      CComPtr<ITVLogging> logging;
      qn::Check(control->get_Logging(&logging));
      CComPtr<ITransactionLogger> logger;
      qn::Check(logging->get_TransactionLogger(&logger));
      CComBSTR standardError;
      qn::Check(logger->get_StandardError(transaction, &standardError));
      text = standardError.m_str != nullptr ? std::u16string(standardError.m_str) : std::u16string();
    } else {
      // Not connected to the service: the program's own layout.
      text = LocalErrorText(hr, Operation);
    }
  } catch (...) {
    // A missing transaction library or a failing logger: the program's own layout.
    text.clear();
  }
  try {
    if (text.empty()) text = LocalErrorText(hr, Operation);
    ShowErrorBox(window, text);
  } catch (...) {
    // Out of memory while reporting: nothing more can be shown.
  }
}

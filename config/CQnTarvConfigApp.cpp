#include "CQnTarvConfigApp.h"

#include <optional>

#include "CAcceptingMessageFilter.h"
#include "CComPtr.h"
#include "CFirstCycleWizard.h"
#include "CMaintenanceSheet.h"
#include "CTarvSettings.h"
#include "MapiX.h"
#include "ObjBase.h"
#include "QnTarvConfigIds.h"
#include "QnTarvelLib.h"
#include "QtCallDispatcher.h"

namespace {

constexpr USHORT kVariantTrueBits = 0xFFFF;

// The GUI thread's apartment for the run: single-threaded (OLE), its message
// filter accepting every call, incoming calls from the service served through
// the Qt event loop and, while the thread waits in a call, by the waiting
// thread itself.
class CGuiApartment {
 public:
  CGuiApartment() : m_initialized(SUCCEEDED(OleInitialize(nullptr))) {
    if (!m_initialized) return;
    CComObject<CAcceptingMessageFilter>* filter = nullptr;
    if (SUCCEEDED(CComObject<CAcceptingMessageFilter>::CreateInstance(&filter))) {
      CComPtr<IMessageFilter> held(filter);
      CComPtr<IMessageFilter> previous;
      m_filterRegistered = SUCCEEDED(CoRegisterMessageFilter(held, &previous));
    }
    m_dispatcher.emplace();
  }
  ~CGuiApartment() {
    m_dispatcher.reset();
    if (m_filterRegistered) {
      CComPtr<IMessageFilter> ours;
      CoRegisterMessageFilter(nullptr, &ours);
    }
    if (m_initialized) OleUninitialize();
  }
  CGuiApartment(const CGuiApartment&) = delete;
  CGuiApartment& operator=(const CGuiApartment&) = delete;

 private:
  bool m_initialized;
  bool m_filterRegistered = false;
  std::optional<qn::QtCallDispatcher> m_dispatcher;
};

class CMapiSession {
 public:
  CMapiSession() {
    MAPIINIT_0 init{0, MAPI_NO_COINIT};
    m_initialized = SUCCEEDED(MAPIInitialize(&init));
  }
  ~CMapiSession() {
    if (m_initialized) MAPIUninitialize();
  }
  CMapiSession(const CMapiSession&) = delete;
  CMapiSession& operator=(const CMapiSession&) = delete;

 private:
  bool m_initialized = false;
};

}  // namespace

SheetChoice CQnTarvConfigApp::InitInstance() {
  CGuiApartment apartment;
  // Results ignored: a second start-up in one process finds security set.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_SECURE_REFS, nullptr);
  CMapiSession mapi;

  Operation.clear();
  SheetChoice choice = SheetChoice::kNone;
  std::optional<CTarvSettings> settings;
  HRESULT hr = qn::ComGuard([&] {
    settings.emplace();
    Settings = &*settings;
    SetOperation(IDS_OP_ADJUSTING_PRIVILEGES);
    choice = ChooseSheet();
    if (choice == SheetChoice::kFirstCycleWizard) {
      CFirstCycleWizard wizard;
      wizard.Settings = Settings;
      wizard.DoModal();
    } else {
      CMaintenanceSheet sheet;
      sheet.Settings = Settings;
      sheet.DoModal();
    }
  });
  if (FAILED(hr)) choice = SheetChoice::kNone;
  // The settings are saved by this step, not by their destructor, so that a
  // failure is reported, once: a run that failed already reports that.
  if (settings) {
    const HRESULT saved = qn::ComGuard([&] { settings->Save(); });
    if (SUCCEEDED(hr)) hr = saved;
  }
  Settings = nullptr;
  settings.reset();
  ReportError(nullptr, hr);
  return choice;
}

SheetChoice CQnTarvConfigApp::ChooseSheet() {
  CComPtr<IUnknown> unknown;
  qn::Check(
      CoCreateInstance(CLSID_TarvelControlLite, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  qn::Check(OleRun(unknown));
  CComPtr<ITarvelControlLite> lite;
  qn::Check(unknown->QueryInterface(IID_ITarvelControlLite, reinterpret_cast<void**>(&lite)));
  VARIANT_BOOL completed = VARIANT_FALSE;
  qn::Check(lite->get_WizardCompleted(&completed));
  return static_cast<USHORT>(completed) == kVariantTrueBits ? SheetChoice::kMaintenanceSheet
                                                            : SheetChoice::kFirstCycleWizard;
}

#include "CScreenshotTour.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <functional>
#include <utility>

#include "CPagePtr.h"
#include "CServiceControl.h"
#include "CServiceControlMgr.h"
#include "CTarvSettings.h"
#include "CWizard.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardAnalysisCompletePage.h"
#include "CWizardAnalysisPage.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardBestPractisesPage.h"
#include "CWizardLoggingPage.h"
#include "CWizardMailboxPage.h"
#include "CWizardOutroPage.h"
#include "CWizardProcessMailboxesPage.h"
#include "CWizardServiceAccountPage.h"
#include "ComGuard.h"
#include "PaintingWait.h"
#include "WinSvc.h"

namespace {

// A page of the walk after the first, and what its file name adds to the
// page's own name (the run pages and their result pages come in two modes).
struct TourStop {
  const char* suffix;
  std::function<CWizardPage*()> make;
};

CWizardPage* RunPage(bool processing) {
  auto* page = new CWizardAnalysingMailboxesPage(true);
  page->SetProcessing(processing);
  return page;
}

CWizardPage* CompletePage(bool processing) {
  auto* page = new CWizardAnalysisCompletePage(true);
  page->processing = processing;
  return page;
}

// Before the service-account page has been passed the settings may name no
// account, or another: the pages after it are shown as the service's current account
// sees them, without its password, and the settings keep the names they had.
void Connect(CTarvSettings& settings) {
  const std::u16string domain = settings.SAMDomain, account = settings.sAMAccount;
  const std::u16string current = CServiceControlMgr().OpenService(SERVICE_QUERY_CONFIG).GetServiceAccount();
  const size_t slash = current.find(u'\\');
  settings.SAMDomain = slash == std::u16string::npos ? std::u16string() : current.substr(0, slash);
  settings.sAMAccount = current.substr(slash == std::u16string::npos ? 0 : slash + 1);
  settings.GetControl();
  settings.SAMDomain = domain;
  settings.sAMAccount = account;
}

}  // namespace

CScreenshotTour::CScreenshotTour(QString folder) : m_folder(std::move(folder)) {}

void CScreenshotTour::Shoot(CWizard& sheet) {
  m_shot = true;
  HRESULT hr = qn::ComGuard([&] {
    if (sheet.IsWizardMode())
      TourWizard(sheet);
    else
      TourSheet(sheet);
  });
  if (FAILED(hr)) {
    std::fprintf(stderr, "QnTarvConfig: the pages could not be shown: 0x%08X\n", static_cast<unsigned>(hr));
    m_failed = true;
  }
  sheet.done(0);
}

void CScreenshotTour::TourWizard(CWizard& wizard) {
  Render(wizard, wizard.GetActivePage()->objectName());
  const TourStop stops[] = {
      {"", [] { return new CWizardServiceAccountPage(true); }},
      {"", [] { return new CWizardLoggingPage(true); }},
      {"", [] { return new CWizardAnalysisPage(true); }},
      {"", [] { return new CWizardMailboxPage(true); }},
      {"", [] { return new CWizardAttachmentsPage(true); }},
      {"", [] { return new CWizardBestPractisesPage(true); }},
      {"-analysis", [] { return RunPage(false); }},
      {"-analysis", [] { return CompletePage(false); }},
      {"", [] { return new CWizardProcessMailboxesPage(true); }},
      {"-processing", [] { return RunPage(true); }},
      {"-processing", [] { return CompletePage(true); }},
      {"", [] { return new CWizardOutroPage(true); }},
  };
  Connect(*wizard.Settings);
  const CComPtr<ITarvelControl> control = wizard.Settings->GetControl();
  // The run pages switch the service off and its modes as they are shown.
  VARIANT_BOOL active = VARIANT_FALSE, analysis = VARIANT_FALSE, continuous = VARIANT_FALSE;
  qn::Check(control->get_Active(&active));
  qn::Check(control->get_AnalysisMode(&analysis));
  qn::Check(control->get_ContinuousMode(&continuous));
  for (const TourStop& stop : stops) {
    CPagePtr<CWizardPage> page(stop.make());
    page->Settings = wizard.Settings;
    wizard.AddPage(page.Get());
    const int index = wizard.GetPageCount() - 1;
    wizard.SetActivePage(index);
    Render(wizard, page->objectName() + QString::fromLatin1(stop.suffix));
    // What the page posted to itself (a run page's pass) goes with it.
    QCoreApplication::removePostedEvents(page.Get());
    wizard.RemovePage(index);
  }
  qn::Check(control->put_AnalysisMode(analysis));
  qn::Check(control->put_ContinuousMode(continuous));
  qn::Check(control->put_Active(active));
}

void CScreenshotTour::TourSheet(CWizard& sheet) {
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    sheet.SetActivePage(i);
    Render(sheet, QStringLiteral("sheet-") + sheet.GetPage(i)->objectName());
  }
}

void CScreenshotTour::Render(CWizard& sheet, const QString& name) {
  // The layout follows the page shown; nothing else that was posted runs,
  // unless a page holds its painting back (the Status tab while its rows
  // stream in), which would grab as an undrawn area: the page is grabbed once
  // it has let go.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (!WaitUntilPainted(sheet)) {
    std::fprintf(stderr, "QnTarvConfig: %s holds its painting back\n", qPrintable(name));
    m_failed = true;
  }
  const QString file = QDir(m_folder).filePath(name + QStringLiteral(".png"));
  if (sheet.grab().save(file)) {
    std::fprintf(stdout, "QnTarvConfig: %s\n", qPrintable(file));
  } else {
    std::fprintf(stderr, "QnTarvConfig: cannot write %s\n", qPrintable(file));
    m_failed = true;
  }
}

int CScreenshotTour::Prompt(const PromptRequest& request) {
  std::fprintf(stderr, "QnTarvConfig: %s: %s\n", qPrintable(QString::fromStdU16String(request.caption)),
               qPrintable(QString::fromStdU16String(request.text)));
  m_failed = true;
  switch (request.type & 0x0F) {
    case MB_OKCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

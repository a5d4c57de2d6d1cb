/*
 * Fixes the wizard's size before the base class starts it: one throwaway page of each listed kind
 * is built and measured, and the largest size goes to KeepSizeFor. The walk itself begins with a
 * fresh page from CreateFirstPage. A page kind added to the walk must be listed in LargestPage
 * too, or its size is not taken into account.
 */
#include "CFirstCycleWizard.h"

#include <functional>
#include <memory>

#include "CWizardAnalysingMailboxesPage.h"
#include "CWizardAnalysisCompletePage.h"
#include "CWizardAnalysisPage.h"
#include "CWizardAttachmentsPage.h"
#include "CWizardBestPractisesPage.h"
#include "CWizardIntroPage.h"
#include "CWizardLoggingPage.h"
#include "CWizardMailboxPage.h"
#include "CWizardOutroPage.h"
#include "CWizardProcessMailboxesPage.h"
#include "CWizardServiceAccountPage.h"

namespace {

// Gives the page kinds one common signature, so that they fit in a single array.
template <class Page>
std::unique_ptr<CWizardPage> Make() {
  return std::make_unique<Page>(true);
}

}  // namespace

CFirstCycleWizard::CFirstCycleWizard(QWidget* parent) : CWizard(Form::kWizard, parent) {}

CWizardPage* CFirstCycleWizard::CreateFirstPage() { return new CWizardIntroPage(true); }

QSize CFirstCycleWizard::LargestPage() {
  // Each page is built only when the one before it moves on: every kind is
  // measured beforehand, so that the wizard does not grow on the way.
  const std::function<std::unique_ptr<CWizardPage>()> kinds[] = {Make<CWizardIntroPage>,
                                                                 Make<CWizardServiceAccountPage>,
                                                                 Make<CWizardLoggingPage>,
                                                                 Make<CWizardAnalysisPage>,
                                                                 Make<CWizardMailboxPage>,
                                                                 Make<CWizardAttachmentsPage>,
                                                                 Make<CWizardBestPractisesPage>,
                                                                 Make<CWizardAnalysingMailboxesPage>,
                                                                 Make<CWizardAnalysisCompletePage>,
                                                                 Make<CWizardProcessMailboxesPage>,
                                                                 Make<CWizardOutroPage>};
  QSize largest;
  for (const auto& kind : kinds) {
    // Destroyed at the end of each round, so only one measured page exists at a time.
    const std::unique_ptr<CWizardPage> page = kind();
    // Width and height grow separately: 400x300 and 350x380 give 400x380, which need not be the
    // size of a single page.
    largest = largest.expandedTo(page->minimumSizeHint());
  }
  return largest;
}

void CFirstCycleWizard::Start() {
  KeepSizeFor(LargestPage());
  CWizard::Start();
}

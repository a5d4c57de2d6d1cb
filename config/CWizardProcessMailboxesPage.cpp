/*
 * Asks what shall happen to the Exchange store after processing and puts a last confirmation
 * before the run. The radios carry the group ids 0 to 2, radioIndex mirrors the checked one, and
 * two small functions translate between it and Settings->DefragmentationChoice. On opening,
 * CheckExchangeServer must come before LoadSettings, since it may force the choice that
 * LoadSettings then shows. Next and Back both store the choice, and either stays on the page when
 * storing fails.
 */
#include "CWizardProcessMailboxesPage.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "CQnTarvConfigApp.h"
#include "CTarvSettings.h"
#include "CWizardAnalysingMailboxesPage.h"
#include "ErrorReporting.h"
#include "ObjBase.h"
#include "QnTarvConfigIds.h"
#include "QnTarvLib.h"
#include "StringTable.h"

namespace {

// Radio index and the settings' choice (0 automatic, 1 ask, 2 never).
int ChoiceOfIndex(int index) { return index == 0 ? 1 : index == 1 ? 0 : 2; }
// Undoes ChoiceOfIndex: choice 1 gives index 0, and index 0 gives choice 1 again. A stored value
// outside 0 to 2 comes out as index 2, so an unknown setting shows as no de-fragmentation, not as
// an automatic one.
int IndexOfChoice(int choice) { return choice == 1 ? 0 : choice == 0 ? 1 : 2; }

QLabel* Paragraph(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

CWizardProcessMailboxesPage::CWizardProcessMailboxesPage(bool wizardMode) : CWizardInteriorPage(158, wizardMode) {
  headerTitle = u"Process mailboxes";
  headerSubTitle = u"Click next to compress your Exchange Store using your chosen settings.";

  auto* group = new QGroupBox(QStringLiteral("Exchange Store De-fragmentation"));
  auto* inner = new QVBoxLayout(group);
  inner->addWidget(Paragraph(QStringLiteral(
      "When a large number of items have been deleted or compressed, the Exchange Store must be de-fragmented to "
      "recover the space previously used by these items. The Eseutil application installed on Exchange Servers is "
      "used to de-fragment the store.")));
  inner->addWidget(Paragraph(QStringLiteral(
      "Quenmar Tarvel can automatically de-fragment the Exchange Store on this server, but must take the store "
      "offline to achieve this. This may inconvenience your users. Please choose from the following options:")));
  m_choices = new QButtonGroup(this);
  const struct {
    QRadioButton** button;
    int id;
    const char* text;
  } radios[] = {
      {&m_prompt, 2012, "Prompt me to de-fragment my Exchange Store once this Wizard has completed"},
      {&m_automatic, 1036, "Automatically de-fragment my Exchange Store once this Wizard has completed"},
      {&m_never, 1033, "Do not de-fragment my Exchange store (I will run Eseutil manually)"},
  };
  // The ids follow the order of the array: m_prompt 0, m_automatic 1, m_never 2. ChoiceOfIndex and
  // IndexOfChoice rely on that order, so a radio moved or inserted here needs both changed.
  int index = 0;
  for (const auto& radio : radios) {
    *radio.button = new QRadioButton(QString::fromLatin1(radio.text));
    (*radio.button)->setObjectName(QStringLiteral("c%1").arg(radio.id));
    m_choices->addButton(*radio.button, index++);
    inner->addWidget(*radio.button);
  }

  auto* page = new QVBoxLayout(this);
  page->addWidget(Paragraph(
      QStringLiteral("Quenmar Tarvel will now compress your Exchange store using the settings that you have chosen.")));
  page->addWidget(group);
  page->addStretch(1);
}

CWizardProcessMailboxesPage::~CWizardProcessMailboxesPage() = default;

void CWizardProcessMailboxesPage::OnInitDialog() {
  CWizardInteriorPage::OnInitDialog();
  SetOperation(IDS_OP_INIT_CONTROLS);
  // When the server check fails, the settings are not loaded into the page.
  if (FAILED(Handle(this, [&] { CheckExchangeServer(); }))) return;
  SetOperation(IDS_OP_INIT_DATA);
  Handle(this, [&] { LoadSettings(); });
}

void CWizardProcessMailboxesPage::CheckExchangeServer() {
  // In this program's own process: the answer is about this computer.
  CComPtr<IFennickExchangeServices> services;
  qn::Check(CoCreateInstance(CLSID_ExchangeServices, nullptr, CLSCTX_INPROC_SERVER, IID_IFennickExchangeServices,
                             reinterpret_cast<void**>(&services)));
  VARIANT_BOOL isServer = VARIANT_FALSE;
  qn::Check(services->get_IsExchangeServer(&isServer));
  if (isServer != VARIANT_FALSE) return;
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  // Stored before LoadSettings runs, which turns 2 into index 2 and so checks m_never, the one
  // radio left enabled.
  Settings->DefragmentationChoice = 2;
  m_prompt->setEnabled(false);
  m_automatic->setEnabled(false);
  TheApp().Services().prompter->Prompt({this, IDS_NOT_EXCHANGE_SERVER, qn::LoadModuleString(IDS_PRODUCT_NAME),
                                        qn::LoadModuleString(IDS_NOT_EXCHANGE_SERVER), MB_OK | MB_ICONINFORMATION});
}

void CWizardProcessMailboxesPage::LoadSettings() {
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  radioIndex = IndexOfChoice(Settings->DefragmentationChoice);
  ExchangeData(false);
}

void CWizardProcessMailboxesPage::SaveSettings() {
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  // Brings radioIndex up to date with the radios; the translation below works from it.
  ExchangeData(true);
  Settings->DefragmentationChoice = ChoiceOfIndex(radioIndex);
}

void CWizardProcessMailboxesPage::ExchangeData(bool save) {
  if (save) {
    // checkedId is -1 while no radio is checked; that counts as index 0, which SaveSettings stores
    // as choice 1, ask.
    radioIndex = m_choices->checkedId() < 0 ? 0 : m_choices->checkedId();
  } else if (QAbstractButton* button = m_choices->button(radioIndex)) {
    // The group is exclusive, so checking one radio clears the others.
    button->setChecked(true);
  }
}

int CWizardProcessMailboxesPage::OnWizardNext() {
  const int answer = TheApp().Services().prompter->Prompt(
      {this, IDS_PROCESS_WARNING, qn::LoadModuleString(IDS_PRODUCT_NAME), qn::LoadModuleString(IDS_PROCESS_WARNING),
       MB_OKCANCEL | MB_ICONINFORMATION});
  // -1 keeps the wizard on this page. The question comes before SaveSettings, so Cancel leaves the
  // settings as they were.
  if (answer != IDOK) return -1;
  SetOperation(IDS_OP_GATHERING_DATA);
  if (FAILED(Handle(this, [&] { SaveSettings(); }))) return -1;
  return CWizardInteriorPage::OnWizardNext();
}

int CWizardProcessMailboxesPage::OnWizardBack() {
  SetOperation(IDS_OP_GATHERING_DATA);
  // Back keeps the choice too, but without the warning, since no processing follows.
  if (FAILED(Handle(this, [&] { SaveSettings(); }))) return -1;
  return CWizardInteriorPage::OnWizardBack();
}

bool CWizardProcessMailboxesPage::OnQueryCancel() {
  bool close = false;
  // A failure while asking counts as a refusal: the wizard stays open.
  if (FAILED(Handle(this, [&] { close = QueryCancelWizard(this); }))) return false;
  return close;
}

CWizardPage* CWizardProcessMailboxesPage::CreateNextPage() {
  if (newProcessingPage) return m_next.Reset(newProcessingPage());
  // The analysing page serves for the processing run as well; SetProcessing switches it over
  // before it is handed on.
  auto* run = new CWizardAnalysingMailboxesPage(true);
  run->SetProcessing(true);
  return m_next.Reset(run);
}

DWORD CWizardProcessMailboxesPage::GetHelpContextId() { return 1015; }
std::u16string CWizardProcessMailboxesPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

/*
 * Takes the account and password for the service and hands both to CServiceAccountSetup when the
 * administrator moves on. The account name lives in the picker inside m_account, while the
 * password passes between m_passwordEdit and m_password through ExchangeData. Next and Apply share
 * RunSetup, which checks and gathers, clears the Modified mark, commits, and only then lets the
 * base class move on. Edits count as changes only once the page is initialised, and LoadSettings
 * clears the mark after filling the controls again.
 */
#include "CWizardServiceAccountPage.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "AccountPicker.h"
#include "CAccount.h"
#include "CAtlException.h"
#include "CComBSTR.h"
#include "CServiceAccountSetup.h"
#include "CTarvSettings.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "CWizardLoggingPage.h"
#include "NamingApi.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

namespace {

// The display name of the user who runs the program; empty when it has none.
std::u16string CurrentUserDisplayName() {
  std::vector<char16_t> buffer(260);
  // Goes in as the room in characters, 260, and comes back as the length without the terminator: a
  // name of 8 characters gives a string of 8. A name too long for the buffer fails the call and
  // counts as none.
  ULONG size = static_cast<ULONG>(buffer.size());
  if (!GetUserNameExW(NameDisplay, buffer.data(), &size)) return {};
  return std::u16string(buffer.data(), size);
}

QLabel* Static(const QString& text, QWidget* parent, bool wrap = true) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace

CWizardServiceAccountPage::CWizardServiceAccountPage(bool wizardMode) : CWizardInteriorPage(148, wizardMode) {
  headerTitle = qn::LoadModuleString(IDS_SERVICE_ACCOUNT_TITLE);
  headerSubTitle = qn::LoadModuleString(IDS_SERVICE_ACCOUNT_SUBTITLE);
  if (!wizardMode) setWindowTitle(QString::fromStdU16String(qn::LoadModuleString(IDS_ACCOUNT_TAB)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 8);
  layout->addWidget(Static(QStringLiteral("The account that you enter must have the following attributes:"), this));
  // Each bullet in a column of its own: a wrapped line goes on under its
  // text, not under the bullet.
  auto* bullets = new QGridLayout();
  bullets->setContentsMargins(12, 0, 0, 0);
  bullets->setColumnStretch(1, 1);
  int row = 0;
  for (const char* line : {"An associated Mailbox that is not hidden from the Global Address List",
                           "Full access rights to the HKEY_LOCAL_MACHINE\\Software\\Quenmar Ltd registry key.",
                           "Membership of the Exchange Administrators group",
                           "Full access rights to the file system location where status logs are written to",
                           "Rights to send notification emails from this computer (If feature enabled)"}) {
    QLabel* bullet = Static(QStringLiteral("\u2022"), this, false);
    bullet->setObjectName(QStringLiteral("bullet"));
    // Aligned to the top, so the bullet stands beside the first line of a text that wraps.
    bullets->addWidget(bullet, row, 0, Qt::AlignTop);
    // row moves on only here, after both cells have used it, so a bullet and its text share one
    // row.
    bullets->addWidget(Static(QString::fromUtf8(line), this), row++, 1);
  }
  layout->addLayout(bullets);
  layout->addWidget(Static(QStringLiteral("The account will be granted rights to run as a service on this computer if "
                                          "it does not already have them."),
                           this));
  auto* grid = new QGridLayout();
  // Mnemonics clear of the sheets' own: Alt+A is Apply, Alt+B is Back.
  auto* accountLabel = Static(QStringLiteral("A&ccount:"), this, false);
  m_account = new CAccount(1012, this);
  auto* browse = new QPushButton(QStringLiteral("B&rowse..."), this);
  browse->setObjectName(QStringLiteral("c1003"));
  // The buddy takes the focus when the label's mnemonic is pressed; a label cannot take it itself.
  accountLabel->setBuddy(m_account);
  auto* passwordLabel = Static(QStringLiteral("&Password:"), this, false);
  m_passwordEdit = new QLineEdit(this);
  m_passwordEdit->setObjectName(QStringLiteral("c1042"));
  m_passwordEdit->setEchoMode(QLineEdit::Password);
  passwordLabel->setBuddy(m_passwordEdit);
  grid->addWidget(accountLabel, 0, 0);
  grid->addWidget(m_account, 0, 1);
  grid->addWidget(browse, 0, 2);
  grid->addWidget(passwordLabel, 1, 0);
  grid->addWidget(m_passwordEdit, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  setTabOrder(m_account, browse);
  setTabOrder(browse, m_passwordEdit);

  connect(browse, &QPushButton::clicked, this, &CWizardServiceAccountPage::OnBrowse);
  connect(m_passwordEdit, &QLineEdit::textChanged, this, &CWizardServiceAccountPage::OnPasswordChanged);
  // Event 1 brings a name and may mark the page modified; 3 and 4 only refresh the buttons, and
  // other ids are ignored. The subscription stands before OnInitDialog fills the picker, hence the
  // test of `initialised` in OnAccountChanged.
  m_account->Advise(this, [this](DISPID id, const std::u16string& name, bool initialised) {
    if (id == 1)
      OnAccountChanged(name, initialised);
    else if (id == 3 || id == 4)
      UpdateButtons(false);
  });
}

CWizardPage* CWizardServiceAccountPage::CreateNextPage() { return m_next.Reset(new CWizardLoggingPage(true)); }

bool CWizardServiceAccountPage::IsValid() {
  // Every check runs when the administrator moves on.
  SetOperation(IDS_OP_CHECKING_ACCOUNT_NAME);
  return true;
}

// 1018 needs a sheet that is not in wizard mode. A page without a sheet answers 1017, as in the
// wizard.
DWORD CWizardServiceAccountPage::GetHelpContextId() { return Sheet() && !Sheet()->IsWizardMode() ? 1018 : 1017; }
std::u16string CWizardServiceAccountPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }
bool CWizardServiceAccountPage::OnQueryCancel() { return QueryCancelUnderHandler(); }

// Loading sets the text, which raises textChanged when it differs. Once the page is initialised,
// OnPasswordChanged then marks it modified, so a caller that loads stored values has to clear the
// mark afterwards.
void CWizardServiceAccountPage::ExchangeData(bool save) {
  if (save)
    m_password = m_passwordEdit->text().toStdU16String();
  else
    m_passwordEdit->setText(QString::fromStdU16String(m_password));
}

CComPtr<IAccountPicker> CWizardServiceAccountPage::Picker() const {
  CComPtr<IAccountPicker> picker = m_account->Picker();
  // Throws instead of returning null, so callers use the result without a test; they run under
  // Handle, which turns the exception into a result.
  if (!picker) AtlThrow(E_NOINTERFACE);
  return picker;
}

void CWizardServiceAccountPage::OnInitDialog() {
  // Read before the base class call, which may change Initialised.
  const bool again = Initialised;
  CWizardInteriorPage::OnInitDialog();
  if (again) {
    // On a repeated initialisation the page counts as modified until LoadSettings reaches its end
    // and clears the mark. A failure on the way leaves it set.
    Modified = true;
    UpdateButtons(false);
  }
  CWaitCursor wait;
  Handle(this, [&] {
    SetOperation(IDS_OP_INIT_CONTROLS);
    InitControls();
    SetOperation(IDS_OP_INIT_DATA);
    LoadSettings();
  });
}

void CWizardServiceAccountPage::InitControls() {
  const CComPtr<IAccountPicker> picker = Picker();
  qn::Check(picker->put_OptionB(VARIANT_FALSE));
  qn::Check(picker->put_OptionC(VARIANT_TRUE));
  qn::Check(picker->put_OptionA(VARIANT_FALSE));
}

void CWizardServiceAccountPage::LoadSettings() {
  if (!Settings) AtlThrow(E_UNEXPECTED);
  std::u16string account = Settings->Account;
  // Only a suggestion in the control: Settings->Account stays empty until the setup has run.
  if (account.empty()) account = CurrentUserDisplayName();
  qn::Check(Picker()->put_AccountName(CComBSTR(account)));
  m_password = Settings->Password();
  ExchangeData(false);
  // Filling the two controls may have raised change events that set Modified. Loaded values are no
  // edits, so the mark goes after both are in place.
  if (Initialised) {
    Modified = false;
    UpdateButtons(false);
  }
}

void CWizardServiceAccountPage::OnBrowse() {
  Handle(this, [&] {
    SetOperation(IDS_OP_BROWSING_DIRECTORY);
    qn::Check(Picker()->Browse());
  });
}

void CWizardServiceAccountPage::OnPasswordChanged() {
  if (!Initialised) return;
  Modified = true;
  UpdateButtons(false);
}

void CWizardServiceAccountPage::OnAccountChanged(const std::u16string& name, bool initialised) {
  // The stored name is no change, but typing it again does not take back a mark that an earlier
  // edit set.
  if (!initialised || !Settings || name == Settings->Account) return;
  Modified = true;
  UpdateButtons(false);
}

void CWizardServiceAccountPage::RunSetup(bool keepProcessing, const std::function<void()>& moveOn) {
  CWaitCursor wait;
  Handle(this, [&] {
    // m_password must hold the typed text before the setup is built with it.
    ExchangeData(true);
    CServiceAccountSetup setup(
        *this, [this] { return m_account->Picker(); }, m_password, this);
    // When this throws, the page stays marked as modified and nothing is committed.
    setup.CheckAndGather();
    // The settings hold what the page shows: nothing is left to apply.
    if (Initialised) {
      Modified = false;
      UpdateButtons(false);
    }
    // When this throws, moveOn is skipped: Next answers -1 and Apply false, though the page no
    // longer counts as modified.
    setup.Commit(keepProcessing);
    moveOn();
  });
}

int CWizardServiceAccountPage::OnWizardNext() {
  // Stays -1 unless the whole setup succeeds, so a failure keeps the wizard on this page.
  int answer = -1;
  RunSetup(false, [&] { answer = CWizardInteriorPage::OnWizardNext(); });
  return answer;
}

// Nothing typed here reaches the settings unchecked: Back leaves them, and
// the connection, as they are.
int CWizardServiceAccountPage::OnWizardBack() { return CWizardInteriorPage::OnWizardBack(); }

bool CWizardServiceAccountPage::OnApply() {
  // Turns true only through moveOn, that is, after the commit and when the base class agrees.
  bool applied = false;
  RunSetup(true, [&] { applied = CWizardInteriorPage::OnApply(); });
  return applied;
}

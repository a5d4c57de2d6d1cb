/*
 * Edits the service's logging options and the recipient of the status mail. LoadSettings reads the
 * options into members, ExchangeData moves them between members and controls, and SaveSettings
 * takes the controls back and writes the options. A change in a control runs through MarkModified
 * or OnRecipientChanged, which mark the page and refresh the buttons; IsValid itself pulls the
 * controls into the members again. Next and Apply test the log folder before saving, while Back
 * saves without that test. Work that can fail runs inside Handle, so an exception leaves the
 * prepared negative answer in place.
 */
#include "CWizardLoggingPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "AccountPicker.h"
#include "AdsHlp.h"
#include "CAccount.h"
#include "CAtlException.h"
#include "CComBSTR.h"
#include "CComVariant.h"
#include "CImpersonator.h"
#include "CNumericInput.h"
#include "COptionsDlg.h"
#include "CQnTarvConfigApp.h"
#include "CTarvSettings.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "CWizardAnalysisPage.h"
#include "ControlName.h"
#include "DirectoryApi.h"
#include "FileApi.h"
#include "LastError.h"
#include "NamingApi.h"
#include "OleAuto.h"
#include "ServiceRoutines.h"
#include "QnTarvConfigIds.h"
#include "ServiceOptions.h"
#include "StringTable.h"

namespace {

using FlagGet = HRESULT (STDMETHODCALLTYPE ITVLoggingOptions::*)(VARIANT_BOOL*);
using FlagPut = HRESULT (STDMETHODCALLTYPE ITVLoggingOptions::*)(VARIANT_BOOL);

// The check boxes in the order the options are read and written.
struct FlagControl {
  int id;
  const char* text;
  // A hidden box still carries its option through loading and saving, so that SaveSettings can
  // write back what was read.
  bool hidden;
  // Chooses the group box, and whether a click refreshes the buttons even before the page is
  // initialised.
  bool mail;
  FlagGet get;
  FlagPut put;
};
// The row number is the shared index of m_boxes, m_flags and m_flagRead. The tab order in the
// constructor names the boxes by the same numbers, so moving a row moves its place there too.
constexpr FlagControl kFlagControls[CWizardLoggingPage::kFlags] = {
    {1037, "&Errors", false, false, &ITVLoggingOptions::get_LogErrors, &ITVLoggingOptions::put_LogErrors},
    {1015, "Warnings", true, false, &ITVLoggingOptions::get_LogWarnings, &ITVLoggingOptions::put_LogWarnings},
    {1018, "&Transactions", false, false, &ITVLoggingOptions::get_LogTransactions,
     &ITVLoggingOptions::put_LogTransactions},
    {1038, "Mailbox statistics", true, false, &ITVLoggingOptions::get_LogMailboxStatistics,
     &ITVLoggingOptions::put_LogMailboxStatistics},
    {1039, "Exchange store statistics", true, false, &ITVLoggingOptions::get_LogStoreStatistics,
     &ITVLoggingOptions::put_LogStoreStatistics},
    {1023, "E&rrors", false, true, &ITVLoggingOptions::get_MailErrors, &ITVLoggingOptions::put_MailErrors},
    {1026, "Warnings", true, true, &ITVLoggingOptions::get_MailWarnings, &ITVLoggingOptions::put_MailWarnings},
    {1029, "&Statistics", false, true, &ITVLoggingOptions::get_MailStatistics, &ITVLoggingOptions::put_MailStatistics},
};
constexpr UINT kBrowseFlags = 0x51;  // file-system folders, an edit box, the new dialog style
// Three digits cap the typed period at 999, which keeps the sum in ExchangeData far from
// overflowing.
constexpr int kRetentionDigits = 3;

// The "mail" attribute of the directory object at the distinguished name.
std::u16string MailOf(const std::u16string& distinguishedName) {
  const std::u16string path = u"LDAP://" + distinguishedName;
  CComPtr<IADs> object;
  qn::Check(ADsOpenObject(path.c_str(), nullptr, nullptr, 0, IID_IADs, reinterpret_cast<void**>(&object)));
  CComVariant mail;
  qn::Check(object->Get(CComBSTR(u"mail"), &mail));
  // The attribute may arrive as another variant type. Converting it in place makes bstrVal valid
  // for the next line; a value that cannot be converted throws.
  if (mail.vt != VT_BSTR) qn::Check(VariantChangeType(&mail, &mail, 0, VT_BSTR));
  // A null BSTR stands for an empty string, so it must not reach the string constructor.
  return mail.bstrVal != nullptr ? std::u16string(mail.bstrVal, SysStringLen(mail.bstrVal)) : u"";
}

std::u16string CurrentUserMailAddress() {
  std::vector<char16_t> buffer(1024);
  // On input the size is the room in characters, on success the length without the terminating
  // null, which is why it can serve as the string's length below. A name that does not fit in 1024
  // characters makes the call fail and throws.
  ULONG size = static_cast<ULONG>(buffer.size());
  if (!GetUserNameExW(NameFullyQualifiedDN, buffer.data(), &size)) AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  return MailOf(std::u16string(buffer.data(), size));
}

}  // namespace

CWizardLoggingPage::CWizardLoggingPage(bool wizardMode) : CWizardInteriorPage(149, wizardMode) {
  headerTitle = qn::LoadModuleString(IDS_LOGGING_TITLE);
  headerSubTitle = qn::LoadModuleString(IDS_LOGGING_SUBTITLE);
  if (!wizardMode) setWindowTitle(QString::fromStdU16String(qn::LoadModuleString(IDS_LOGGING_TAB)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 8);

  auto* where = new QGridLayout();
  auto* locationLabel = new QLabel(QStringLiteral("&Location:"), this);
  m_locationEdit = Named(new QLineEdit(this), 1034);
  locationLabel->setBuddy(m_locationEdit);
  auto* browseLocation = Named(new QPushButton(QStringLiteral("Br&owse..."), this), 1003);
  auto* keepLabel = new QLabel(QStringLiteral("&Keep for:"), this);
  m_retentionEdit = Named(new CNumericInput(this), 2008);
  keepLabel->setBuddy(m_retentionEdit);
  auto* keepRow = new QHBoxLayout();
  keepRow->addWidget(m_retentionEdit);
  keepRow->addWidget(new QLabel(QStringLiteral("days"), this));
  keepRow->addStretch(1);
  where->addWidget(locationLabel, 0, 0);
  where->addWidget(m_locationEdit, 0, 1);
  where->addWidget(browseLocation, 0, 2);
  where->addWidget(keepLabel, 1, 0);
  where->addLayout(keepRow, 1, 1);
  where->setColumnStretch(1, 1);
  layout->addLayout(where);

  auto* logGroup = new QGroupBox(QStringLiteral("Logging options"), this);
  auto* logLayout = new QHBoxLayout(logGroup);
  auto* mailGroup = new QGroupBox(QStringLiteral("Daily Status Update Emails"), this);
  auto* mailLayout = new QGridLayout(mailGroup);
  auto* mailBoxes = new QHBoxLayout();
  for (size_t i = 0; i < kFlags; ++i) {
    const FlagControl& flag = kFlagControls[i];
    QWidget* group = flag.mail ? mailGroup : logGroup;
    m_boxes[i] = Named(new QCheckBox(QString::fromUtf8(flag.text), group), flag.id);
    // Never shown: the administrator cannot change these options here.
    if (flag.hidden) m_boxes[i]->hide();
    (flag.mail ? mailBoxes : logLayout)->addWidget(m_boxes[i]);
    // The clicked signal comes from the user's clicks and not from setChecked, so filling the
    // boxes in ExchangeData does not mark the page.
    connect(m_boxes[i], &QCheckBox::clicked, this, [this, mail = flag.mail] { MarkModified(mail); });
  }
  logLayout->addStretch(1);
  mailBoxes->addStretch(1);
  mailLayout->addLayout(mailBoxes, 0, 0, 1, 4);
  auto* sendLabel = new QLabel(QStringLiteral("Send e&mail to:"), mailGroup);
  m_account = new CAccount(1020, mailGroup);
  sendLabel->setBuddy(m_account);
  auto* browseRecipient = Named(new QPushButton(QStringLiteral("Bro&wse..."), mailGroup), 1041);
  auto* options = Named(new QPushButton(QStringLiteral("O&ptions..."), mailGroup), 1040);
  mailLayout->addWidget(sendLabel, 1, 0);
  mailLayout->addWidget(m_account, 1, 1);
  mailLayout->addWidget(browseRecipient, 1, 2);
  mailLayout->addWidget(options, 1, 3);
  mailLayout->setColumnStretch(1, 1);
  layout->addWidget(logGroup);
  layout->addWidget(mailGroup);
  layout->addStretch(1);

  // Tab order as the template lists the controls.
  QWidget* order[] = {m_locationEdit, browseLocation, m_retentionEdit, m_boxes[0],     m_boxes[1],
                      m_boxes[2],     m_boxes[3],     m_boxes[4],      m_boxes[5],     m_boxes[6],
                      m_boxes[7],     m_account,      options,         browseRecipient};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // Unlike clicked, textChanged also fires for setText, so loading passes through here. Before
  // initialisation a new location still refreshes the buttons, while a new retention period does
  // nothing.
  connect(m_locationEdit, &QLineEdit::textChanged, this, [this] { MarkModified(true); });
  connect(m_retentionEdit, &QLineEdit::textChanged, this, [this] { MarkModified(false); });
  connect(browseLocation, &QPushButton::clicked, this, &CWizardLoggingPage::OnBrowseLocation);
  connect(browseRecipient, &QPushButton::clicked, this, &CWizardLoggingPage::OnBrowseRecipient);
  connect(options, &QPushButton::clicked, this, &CWizardLoggingPage::OnMailOptions);
  m_account->Advise(this, [this](DISPID id, const std::u16string& name, bool initialised) {
    if (id == 1)
      OnRecipientChanged(name, initialised);
    else if (id == 3 || id == 4)
      UpdateButtons(false);
  });
}

CWizardPage* CWizardLoggingPage::CreateNextPage() { return m_next.Reset(new CWizardAnalysisPage(true)); }
// Topic 1012 belongs to a sheet outside wizard mode; a page without a sheet gets the wizard's
// topic, 1011.
DWORD CWizardLoggingPage::GetHelpContextId() { return Sheet() && !Sheet()->IsWizardMode() ? 1012 : 1011; }
std::u16string CWizardLoggingPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }
bool CWizardLoggingPage::OnQueryCancel() { return QueryCancelUnderHandler(); }

// Throws rather than returning null, so callers use the result without a test of their own.
CComPtr<IAccountPicker> CWizardLoggingPage::Picker() const {
  CComPtr<IAccountPicker> picker = m_account->Picker();
  if (!picker) AtlThrow(E_NOINTERFACE);
  return picker;
}

void CWizardLoggingPage::ExchangeData(bool save) {
  if (save) {
    m_location = m_locationEdit->text().toStdU16String();
    // The leading decimal digits.
    const QString text = m_retentionEdit->text();
    // "30" gives 3 and then 3 * 10 + 0 = 30, and "7d" stops at 7. Empty text, or text that starts
    // with something else, leaves 0, which IsValid rejects.
    unsigned value = 0;
    for (QChar c : text) {
      if (!c.isDigit()) break;
      value = value * 10 + static_cast<unsigned>(c.digitValue());
    }
    m_retention = value;
    for (size_t i = 0; i < kFlags; ++i) m_flags[i] = m_boxes[i]->isChecked();
    return;
  }
  // Copies first: each edit's change refreshes the buttons, and the validity
  // check takes every control back into the members.
  const QString location = QString::fromStdU16String(m_location);
  const QString retention = QString::number(m_retention);
  const std::array<bool, kFlags> flags = m_flags;
  m_locationEdit->setText(location);
  m_retentionEdit->setText(retention);
  for (size_t i = 0; i < kFlags; ++i) m_boxes[i]->setChecked(flags[i]);
}

// Has a side effect: the members take over whatever the controls hold now. A failure on the way
// leaves the answer false.
bool CWizardLoggingPage::IsValid() {
  bool valid = false;
  SetOperation(IDS_OP_CHECKING_NEXT);
  Handle(this, [&] {
    ExchangeData(true);
    VARIANT_BOOL hasMail = VARIANT_FALSE;
    qn::Check(Picker()->get_HasMailAddress(&hasMail));
    // The address is needed whatever the mail boxes say.
    valid = !m_location.empty() && m_retention >= 1 && hasMail != VARIANT_FALSE;
  });
  return valid;
}

void CWizardLoggingPage::MarkModified(bool refresh) {
  if (Initialised) {
    Modified = true;
    UpdateButtons(false);
  } else if (refresh) {
    UpdateButtons(false);
  }
}

void CWizardLoggingPage::OnInitDialog() {
  CWaitCursor wait;
  CWizardInteriorPage::OnInitDialog();
  Handle(this, [&] {
    SetOperation(IDS_OP_INIT_CONTROLS);
    // The picker's options and the length limit are set before LoadSettings puts values into those
    // controls.
    InitControls();
    SetOperation(IDS_OP_INIT_DATA);
    LoadSettings();
  });
}

void CWizardLoggingPage::InitControls() {
  const CComPtr<IAccountPicker> picker = Picker();
  qn::Check(picker->put_OptionB(VARIANT_TRUE));
  qn::Check(picker->put_OptionC(VARIANT_TRUE));
  qn::Check(picker->put_OptionA(VARIANT_TRUE));
  m_retentionEdit->setMaxLength(kRetentionDigits);
}

void CWizardLoggingPage::LoadSettings() {
  if (!Settings) AtlThrow(E_UNEXPECTED);
  // Each value on its own: what could be read is shown, and the first
  // failure is reported once at the end.
  HRESULT first = S_OK;
  // The result tells the caller whether the value can be relied on; m_flagRead and recipientKnown
  // are built from it.
  const auto read = [&](auto&& body) {
    const HRESULT hr = qn::ComGuard(body);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    return SUCCEEDED(hr);
  };
  read([&] {
    CComBSTR location;
    qn::Check(ServiceLoggingOptions(Settings)->get_Location(&location));
    m_location = location.View();
  });
  read([&] {
    const LONG days = GetCount(ServiceLoggingOptions(Settings), &ITVLoggingOptions::get_RetentionPeriod);
    // A negative count becomes 0; a plain cast would turn -1 into a huge unsigned number that
    // passes as a valid period.
    m_retention = days > 0 ? static_cast<unsigned>(days) : 0;
  });
  for (size_t i = 0; i < kFlags; ++i)
    m_flagRead[i] = read([&] { m_flags[i] = GetFlag(ServiceLoggingOptions(Settings), kFlagControls[i].get); });
  bool recipientKnown = read([&] {
    CComBSTR recipient;
    qn::Check(ServiceLoggingOptions(Settings)->get_MailRecipient(&recipient));
    m_recipient = recipient.View();
  });
  // An empty stored recipient is replaced by the current user's own address. A recipient that
  // could not be read is not replaced, and if the lookup fails too the picker is left as it is.
  if (recipientKnown && m_recipient.empty()) recipientKnown = read([&] { m_recipient = CurrentUserMailAddress(); });
  ExchangeData(false);
  if (recipientKnown) qn::Check(Picker()->put_AccountName(CComBSTR(m_recipient)));
  // Filling the edits ran MarkModified, which marks an initialised page; freshly loaded values are
  // no change of the user's, so the mark is taken off again.
  if (Initialised) {
    Modified = false;
    UpdateButtons(false);
  }
  // The controls' change handlers checked the buttons meanwhile, which names
  // its own operation.
  SetOperation(IDS_OP_INIT_DATA);
  // Thrown last, so that the values which could be read are already on display when the failure is
  // reported.
  qn::Check(first);
}

void CWizardLoggingPage::SaveSettings() {
  ExchangeData(true);
  SaveServiceOptions(Settings, [&] {
    CComBSTR location(m_location);
    qn::Check(ServiceLoggingOptions(Settings)->put_Location(location));
    SetCount(ServiceLoggingOptions(Settings), &ITVLoggingOptions::put_RetentionPeriod, static_cast<LONG>(m_retention));
    for (size_t i = 0; i < kFlags; ++i)
      if (!kFlagControls[i].hidden || m_flagRead[i])
        SetFlag(ServiceLoggingOptions(Settings), kFlagControls[i].put, m_flags[i]);
    const CComPtr<IAccountPicker> picker = Picker();
    VARIANT_BOOL literal = VARIANT_FALSE;
    qn::Check(picker->get_EntryKind(&literal));
    std::u16string recipient;
    // A literal entry is stored as the picker gives it. Other kinds go through MailOf, so saving
    // them needs the directory and fails when the lookup does.
    if (literal == VARIANT_TRUE) {
      CComBSTR name;
      qn::Check(picker->get_AccountName(&name));
      recipient = name.View();
    } else {
      CComBSTR path;
      qn::Check(picker->get_ADsPath(&path));
      recipient = MailOf(std::u16string(path.View()));
    }
    qn::Check(ServiceLoggingOptions(Settings)->put_MailRecipient(CComBSTR(recipient)));
  });
  // Reached only when nothing above threw: after a failed save the page keeps its mark and the
  // changes can be applied again.
  if (Initialised) {
    Modified = false;
    UpdateButtons(false);
  }
}

void CWizardLoggingPage::CheckLogLocation() {
  // Lives to the end of this method, so the folder test runs impersonated while the SaveSettings
  // that follows in the callers does not.
  const CImpersonator impersonation(*this);
  ExchangeData(true);
  qn::service::CheckLogLocation(m_location);
}

int CWizardLoggingPage::OnWizardNext() {
  CWaitCursor wait;
  // Stays -1 when a step throws. The folder test comes before the save, so a location that fails
  // it is not written to the service.
  int answer = -1;
  Handle(this, [&] {
    SetOperation(IDS_OP_CHECKING_LOG_LOCATION);
    CheckLogLocation();
    SetOperation(IDS_OP_GATHERING_DATA);
    SaveSettings();
    answer = CWizardInteriorPage::OnWizardNext();
  });
  return answer;
}

int CWizardLoggingPage::OnWizardBack() {
  CWaitCursor wait;
  int answer = -1;
  // Back stores the entries without testing the folder, so a location that does not work yet does
  // not hold the user on this page.
  Handle(this, [&] {
    SetOperation(IDS_OP_GATHERING_DATA);
    SaveSettings();
    answer = CWizardInteriorPage::OnWizardBack();
  });
  return answer;
}

bool CWizardLoggingPage::OnApply() {
  CWaitCursor wait;
  bool applied = false;
  Handle(this, [&] {
    SetOperation(IDS_OP_CHECKING_LOG_LOCATION);
    CheckLogLocation();
    SetOperation(IDS_OP_GATHERING_DATA);
    SaveSettings();
    // The base class has its turn last, after the options were written; if the test or the save
    // throws, the answer stays false.
    applied = CWizardInteriorPage::OnApply();
  });
  return applied;
}

void CWizardLoggingPage::OnBrowseLocation() {
  Handle(this, [&] {
    SetOperation(IDS_OP_BROWSING_FOLDER);
    // The local shared pointer keeps the browser alive while its dialog is open.
    const std::shared_ptr<IFolderBrowser> browser = TheApp().Services().folderBrowser;
    std::u16string folder;
    if (!browser || !browser->BrowseForFolder(this, u"Select Folder", kBrowseFlags, folder)) return;
    // Takes the other controls in first. Otherwise a period just changed from 30 to 60 would be
    // overwritten with the member's old 30 when ExchangeData(false) fills the controls.
    ExchangeData(true);
    m_location = folder;
    ExchangeData(false);
    UpdateButtons(false);
  });
}

void CWizardLoggingPage::OnBrowseRecipient() {
  Handle(this, [&] {
    SetOperation(IDS_OP_BROWSING_DIRECTORY);
    qn::Check(Picker()->Browse());
    UpdateButtons(false);
  });
}

void CWizardLoggingPage::OnRecipientChanged(const std::u16string& name, bool initialised) {
  Handle(this, [&] {
    if (!initialised || !Settings) return;
    CComBSTR recipient;
    qn::Check(ServiceLoggingOptions(Settings)->get_MailRecipient(&recipient));
    // Compares with the recipient stored in the service, so a name set to that same value does not
    // mark the page. Typing the stored name again does not take off a mark set earlier.
    if (recipient.View() == name) return;
    Modified = true;
    UpdateButtons(false);
  });
}

void CWizardLoggingPage::OnMailOptions() {
  COptionsDlg dialog(this);
  // The dialog works on the same Settings object. Its result is not looked at here, and this
  // page's own mark stays as it was.
  dialog.Settings = Settings;
  dialog.DoModal();
}

/*
 * Moves the mailer options between the service, a set of members and the controls, with
 * ExchangeData as the one passage between members and controls. DoModal initialises first: the
 * options are read into the members and shown, and only then does the dialog run. Each edit
 * afterwards reads the controls back and decides again whether OK is enabled; OK reads them once
 * more and writes the members to the service. The flag m_exchanging keeps the change signals of
 * one transfer from starting another. Settings must be in place before DoModal, since loading and
 * saving both go through it.
 */
#include "COptionsDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "CComBSTR.h"
#include "CQnTarvConfigApp.h"
#include "CWaitCursor.h"
#include "ControlName.h"
#include "MsFormat.h"
#include "QnTarvConfigIds.h"
#include "ServiceOptions.h"
#include "StringTable.h"

namespace {

constexpr int kMinTimeout = 10;
constexpr int kMaxTimeout = 300;
constexpr unsigned kMaxPort = 65535;

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

// A notice owned by the dialog, named by its string.
void Notice(QWidget* owner, UINT stringId, const std::u16string& text) {
  TheApp().Services().prompter->Prompt({owner, stringId, qn::LoadModuleString(IDS_PRODUCT_NAME), text, MB_OK});
}

}  // namespace

// Builds the controls and connects them, but reads no options, because Settings is assigned only
// after construction. The numeric object names identify the controls, so they have to stay as they
// are when the layout changes.
COptionsDlg::COptionsDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlg176"));
  setWindowTitle(QStringLiteral("Options"));
  auto* outer = new QVBoxLayout(this);

  auto* serverGroup = new QGroupBox(QStringLiteral("SMTP Server (for sending error notifications)"), this);
  serverGroup->setObjectName(QStringLiteral("serverGroup"));
  auto* serverLayout = new QVBoxLayout(serverGroup);
  auto* serverForm = new QFormLayout();
  m_serverEdit = Named(new QLineEdit(serverGroup), 1005);
  serverForm->addRow(QStringLiteral("&Server:"), m_serverEdit);
  serverLayout->addLayout(serverForm);
  m_sslCheck =
      Named(new QCheckBox(QStringLiteral("This server requires a secure &connection (SSL)"), serverGroup), 1021);
  serverLayout->addWidget(m_sslCheck);
  auto* portForm = new QFormLayout();
  m_portEdit = Named(new QLineEdit(serverGroup), 1006);
  portForm->addRow(QStringLiteral("&Port:"), m_portEdit);
  serverLayout->addLayout(portForm);
  m_methodGroup = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
  } radios[] = {
      {1007, "&No authentication"}, {1009, "&Windows authentication"}, {1013, "&Log on using these credentials"}};
  for (int index = 0; index < 3; ++index) {
    auto* radio = Named(new QRadioButton(QString::fromUtf8(radios[index].text), serverGroup), radios[index].id);
    // The index becomes the button's group id, which ExchangeData stores as m_method and
    // SaveMailerOptions casts to MailerAuthenticationMethod. The order of the radios therefore has
    // to follow the enumeration; swapping two rows would save the wrong method.
    m_methodGroup->addButton(radio, index);
    serverLayout->addWidget(radio);
  }
  auto* credentials = new QFormLayout();
  credentials->setContentsMargins(20, 0, 0, 0);
  m_userEdit = Named(new QLineEdit(serverGroup), 1016);
  credentials->addRow(QStringLiteral("&User:"), m_userEdit);
  m_passwordEdit = Named(new QLineEdit(serverGroup), 1042);
  m_passwordEdit->setEchoMode(QLineEdit::Password);
  credentials->addRow(QStringLiteral("Pass&word:"), m_passwordEdit);
  serverLayout->addLayout(credentials);
  outer->addWidget(serverGroup);

  auto* timeoutsRow = new QHBoxLayout();
  auto* timeoutsTitle = new QLabel(QStringLiteral("Server Timeouts"), this);
  timeoutsTitle->setObjectName(QStringLiteral("timeoutsTitle"));
  timeoutsRow->addWidget(timeoutsTitle);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  timeoutsRow->addWidget(line, 1);
  outer->addLayout(timeoutsRow);
  auto* sliderRow = new QHBoxLayout();
  auto* shortLabel = new QLabel(QStringLiteral("Short"), this);
  shortLabel->setObjectName(QStringLiteral("short"));
  sliderRow->addWidget(shortLabel);
  m_timeoutSlider = Named(new QSlider(Qt::Horizontal, this), 1019);
  sliderRow->addWidget(m_timeoutSlider, 1);
  auto* longLabel = new QLabel(QStringLiteral("Long"), this);
  longLabel->setObjectName(QStringLiteral("long"));
  sliderRow->addWidget(longLabel);
  outer->addLayout(sliderRow);
  m_timeoutLabel = Named(new QLabel(this), 1024);
  m_timeoutLabel->setAlignment(Qt::AlignCenter);
  outer->addWidget(m_timeoutLabel);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_ok->setObjectName(QStringLiteral("1"));
  m_ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("2"));
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);

  connect(m_ok, &QPushButton::clicked, this, &COptionsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &COptionsDlg::reject);
  // textChanged also fires when ExchangeData fills the edits, not just on typing, which is why
  // UpdateControls tests m_exchanging first.
  for (QLineEdit* edit : {m_serverEdit, m_portEdit, m_userEdit, m_passwordEdit})
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  // idClicked reports clicks but not setChecked, so showing the loaded method does not trigger
  // this one.
  connect(m_methodGroup, &QButtonGroup::idClicked, this, [this] { UpdateControls(); });
  connect(m_timeoutSlider, &QSlider::valueChanged, this, [this] { OnHScroll(); });
}

int COptionsDlg::DoModal() {
  OnInitDialog();
  return exec();
}

void COptionsDlg::OnInitDialog() {
  CWaitCursor wait;
  Handle(this, [&] {
    SetOperation(IDS_OP_INIT_CONTROLS);
    // The range has to be set before the load: a slider starts with 0 to 99, and a stored time-out
    // of 120 would be cut to 99.
    m_timeoutSlider->setRange(kMinTimeout, kMaxTimeout);
    m_timeoutSlider->setSingleStep(10);
    m_timeoutSlider->setPageStep(10);
    m_timeoutSlider->setTickPosition(QSlider::TicksBelow);
    m_timeoutSlider->setTickInterval(30);
    SetOperation(IDS_OP_INIT_DATA);
    LoadMailerOptions();
    UpdateControls();
  });
}

// Fills the members from the service, one checked call per option, so that the controls are
// touched only once every option has been read.
void COptionsDlg::LoadMailerOptions() {
  CComBSTR text;
  qn::Check(ServiceMailerOptions(Settings)->get_Server(&text));
  m_server = std::u16string(text.View());
  USHORT port = 0;
  qn::Check(ServiceMailerOptions(Settings)->get_Port(&port));
  m_port = port;
  VARIANT_BOOL ssl = VARIANT_FALSE;
  qn::Check(ServiceMailerOptions(Settings)->get_UseSSL(&ssl));
  m_useSsl = ssl == VARIANT_TRUE;
  MailerAuthenticationMethod method = NoAuth;
  qn::Check(ServiceMailerOptions(Settings)->get_AuthenticationMethod(&method));
  // A method outside the three leaves every radio unchecked.
  m_method = method >= NoAuth && method <= CredAuth ? static_cast<int>(method) : -1;
  qn::Check(ServiceMailerOptions(Settings)->get_User(&text));
  m_user = std::u16string(text.View());
  qn::Check(ServiceMailerOptions(Settings)->get_Password(&text));
  m_password = std::u16string(text.View());
  LONG timeout = 0;
  qn::Check(ServiceMailerOptions(Settings)->get_Timeout(&timeout));
  m_timeout = static_cast<int>(timeout);
  // Three exchanges settle the time-out: show it, read back what the slider accepted, then show
  // the label made from that. A stored 5 becomes 10 and a stored 400 becomes 300, in m_timeout as
  // well as on screen.
  ExchangeData(false);
  SetOperation(IDS_OP_UPDATING_UI);
  // The slider brings a time-out outside its range to the nearer end.
  ExchangeData(true);
  m_labelText = qn::MsFormat(qn::LoadModuleString(IDS_SECONDS), m_timeout);
  ExchangeData(false);
}

bool COptionsDlg::ExchangeData(bool save) {
  // Without this flag, filling the controls would undo itself: setting the port text would call
  // UpdateControls, which would read the still unfilled check box and radios back over the loaded
  // members. It also stays set while a notice about the port is open.
  m_exchanging = true;
  bool complete = true;
  if (save) {
    m_server = m_serverEdit->text().toStdU16String();
    bool number = false;
    const QString portText = m_portEdit->text().trimmed();
    const unsigned port = portText.toUInt(&number);
    // Set before the branches, so that it describes the current text even when the read stops
    // early. UpdateControls and accept both rely on it.
    m_portValid = number && port >= 1 && port <= kMaxPort;
    if (portText.isEmpty()) {
      // Being retyped: OK waits for a number.
      complete = false;
    } else if (!number) {
      // Also reached by a negative number or one too large for an unsigned: "-5" and "99999999999"
      // both fail to convert, while "70000" converts and gets the range notice below.
      Notice(this, IDS_PARSE_UINT, qn::LoadModuleString(IDS_PARSE_UINT));
      complete = false;
    } else if (port > kMaxPort) {
      Notice(this, IDS_PARSE_INT_RANGE,
             qn::MsFormat(qn::LoadModuleString(IDS_PARSE_INT_RANGE), 1, static_cast<int>(kMaxPort)));
      complete = false;
    } else {
      m_port = port;
    }
    // With an unreadable port the members below keep their previous values; only m_server has been
    // refreshed by then.
    if (complete) {
      m_useSsl = m_sslCheck->isChecked();
      m_method = m_methodGroup->checkedId();
      m_user = m_userEdit->text().toStdU16String();
      m_password = m_passwordEdit->text().toStdU16String();
      m_labelText = m_timeoutLabel->text().toStdU16String();
      m_timeout = m_timeoutSlider->value();
    }
  } else {
    m_serverEdit->setText(Text(m_server));
    m_portEdit->setText(QString::number(m_port));
    m_sslCheck->setChecked(m_useSsl);
    if (QAbstractButton* radio = m_methodGroup->button(m_method)) {
      radio->setChecked(true);
    } else {
      // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
      // while all are cleared. checkedId then answers -1, the value m_method already has.
      m_methodGroup->setExclusive(false);
      for (QAbstractButton* button : m_methodGroup->buttons()) button->setChecked(false);
      m_methodGroup->setExclusive(true);
    }
    m_userEdit->setText(Text(m_user));
    m_passwordEdit->setText(Text(m_password));
    m_timeoutLabel->setText(Text(m_labelText));
    m_timeoutSlider->setValue(m_timeout);
  }
  m_exchanging = false;
  return complete;
}

// Runs after each edit, so a port that cannot be read is reported while it is being typed.
void COptionsDlg::UpdateControls() {
  if (m_exchanging) return;
  Handle(this, [&] {
    SetOperation(IDS_OP_CHECKING_NEXT);
    ExchangeData(true);
    const bool credentials = m_method == CredAuth;
    // Logging on with credentials needs a user, but an empty password is accepted. A method of -1
    // keeps OK disabled until a radio is chosen.
    m_ok->setEnabled(!m_server.empty() && m_portValid && m_method >= 0 && (!credentials || !m_user.empty()));
    m_userEdit->setEnabled(credentials);
    m_passwordEdit->setEnabled(credentials);
  });
}

void COptionsDlg::OnHScroll() {
  // ExchangeData sets the slider itself and has already set the label by then; only a move from
  // elsewhere needs a new text.
  if (m_exchanging) return;
  Handle(this, [&] {
    SetOperation(IDS_OP_UPDATING_UI);
    m_timeout = m_timeoutSlider->value();
    m_labelText = qn::MsFormat(qn::LoadModuleString(IDS_SECONDS), m_timeout);
    m_timeoutLabel->setText(Text(m_labelText));
  });
}

void COptionsDlg::SaveMailerOptions() {
  SetOperation(IDS_OP_GATHERING_DATA);
  // Reads the controls afresh and writes nothing to the service if the port cannot be read.
  if (!ExchangeData(true)) return;
  SaveServiceOptions(Settings, [&] {
    qn::Check(ServiceMailerOptions(Settings)->put_Server(CComBSTR(m_server)));
    qn::Check(ServiceMailerOptions(Settings)->put_Port(static_cast<USHORT>(m_port)));
    qn::Check(ServiceMailerOptions(Settings)->put_UseSSL(m_useSsl ? VARIANT_TRUE : VARIANT_FALSE));
    qn::Check(
        ServiceMailerOptions(Settings)->put_AuthenticationMethod(static_cast<MailerAuthenticationMethod>(m_method)));
    qn::Check(ServiceMailerOptions(Settings)->put_User(CComBSTR(m_user)));
    qn::Check(ServiceMailerOptions(Settings)->put_Password(CComBSTR(m_password)));
    qn::Check(ServiceMailerOptions(Settings)->put_Timeout(m_timeout));
  });
}

void COptionsDlg::accept() {
  // The slot can be called without the button, so the button's state is tested here too. It also
  // keeps a method of -1 from reaching the cast in SaveMailerOptions.
  if (!m_ok->isEnabled()) return;
  bool saved = false;
  Handle(this, [&] {
    CWaitCursor wait;
    SaveMailerOptions();
    // Reached only if saving did not fail. SaveMailerOptions also returns normally when it stops
    // at an unreadable port, and m_portValid tells that case apart, so the dialog stays open then
    // as well.
    saved = m_portValid;
  });
  if (saved) QDialog::accept();
}

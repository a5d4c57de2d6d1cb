// The "Options" dialog of the logging page: how the daily status mail
// reaches the SMTP server (server, port, secure connection, how it logs on,
// the server time-out). It reads the service's mailer options when it opens
// and, on OK, writes them and has the service save its configuration.
#pragma once

#include <QDialog>

#include "CSettingsHolder.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class COptionsDlg : public QDialog, public CSettingsHolder {
  Q_OBJECT

 public:
  explicit COptionsDlg(QWidget* parent = nullptr);

  // Loads the options into the controls; a failure is reported and the
  // dialog opens all the same.
  void OnInitDialog();
  // Shows the dialog modally after its initialisation.
  int DoModal();

 public Q_SLOTS:
  // Saves the options and closes; a failure keeps the dialog open.
  void accept() override;

 private:
  void LoadMailerOptions();
  void SaveMailerOptions();
  void UpdateControls();
  void OnHScroll();
  // Members to controls (false) or back (true). Reading a port that is no
  // number from 1 to 65535 shows why, leaves the port member as it was and
  // answers false.
  bool ExchangeData(bool save);

  std::u16string m_server;
  unsigned m_port = 0;
  bool m_portValid = true;
  bool m_useSsl = false;
  int m_method = 0;  // -1: no radio checked
  std::u16string m_user;
  std::u16string m_password;
  std::u16string m_labelText;
  int m_timeout = 0;

  QLineEdit* m_serverEdit;
  QCheckBox* m_sslCheck;
  QLineEdit* m_portEdit;
  QButtonGroup* m_methodGroup;
  QLineEdit* m_userEdit;
  QLineEdit* m_passwordEdit;
  QSlider* m_timeoutSlider;
  QLabel* m_timeoutLabel;
  QPushButton* m_ok;
  bool m_exchanging = false;
};

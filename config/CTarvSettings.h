// The configuration program's own settings (service account, domains,
// protected password, the run's analyse-first and defragmentation choices),
// one instance per run, loaded from and saved to the product key.
#pragma once

#include <string>

#include "CComPtr.h"
#include "QnTarvLib.h"

class CTarvSettings {
 public:
  // The defaults, then Load; a failure of Load raises its COM error.
  CTarvSettings();
  CTarvSettings(const CTarvSettings&) = delete;
  CTarvSettings& operator=(const CTarvSettings&) = delete;

  // Reads the account values; a missing product key keeps the defaults, any
  // other failure to open it raises HRESULT_FROM_WIN32 of the code.
  void Load();
  // Writes the five account values in one registry transaction, after the
  // password is protected, so that they change all together or not at all.
  // Raises when the product key cannot be created or opened, or the password
  // cannot be protected; nothing is written then.
  void Save();
  // Null gives an empty password. A password other than the one the service
  // was last configured with is noted, so that the next connection passes it
  // to the service manager.
  void SetPassword(const char16_t* password);
  // Plain only in memory.
  const std::u16string& Password() const { return m_password; }
  // Whether the password differs from the one the service was configured
  // with, as far as this run knows.
  bool PasswordChanged() const { return m_passwordChanged; }

  // The service's control, connecting first (EnsureConnected); a failure
  // raises its COM error.
  CComPtr<ITarvelControl> GetControl();
  // Nothing when connected. Otherwise installs the service when it is
  // missing, makes it log on as the configured account (deleting the old
  // account's profile first) when it does not already or the password was
  // changed, and creates the control, which starts the service. A failure
  // leaves the program disconnected and the service stopped, and raises.
  void EnsureConnected();
  // Whether the service logs on as the configured account (letter case
  // aside); `readable` tells whether its configuration could be read. Only a
  // failure to reach the manager or lock its database raises.
  bool IsServiceAccountCurrent(bool& readable) const;
  // Stops the service and configures it to start automatically under the
  // configured account and password; a failure raises.
  void ConfigureServiceAccount();

  // Fields with names of their own (tools/naming-kept.txt): the account
  // values are named as their registry values, the rest as the pages have
  // always known them.
  std::u16string Account;
  std::u16string sAMAccount;
  std::u16string UPNDomain;
  std::u16string SAMDomain;
  bool AnalyseFirst = true;
  // After a processing run: 0 defragments without asking, 1 asks, 2 never.
  int DefragmentationChoice = 1;
  CComPtr<ITarvelControl> Connection;  // null: not connected
  // After a failure that says the service's process has gone or is going, the connection
  // is dropped, so that the next GetControl connects to the service anew
  // (which starts it again) instead of failing on the dead one.
  void ForgetConnectionAfter(HRESULT hr);

 private:
  std::u16string ServiceAccountName() const;

  // Set only through SetPassword, which notes whether it changed.
  std::u16string m_password;
  // The password the service was configured with, as far as this run knows.
  std::u16string m_configuredPassword;
  bool m_passwordChanged = false;
};

// Whether a failure says that the service's process is no longer there.
bool IsServiceGone(HRESULT hr);
// The same, or that it is on its way out (it refuses new objects as it stops).
bool LeavingService(HRESULT hr);

// Starts the service under the account it is still configured for and has it
// delete its mail profile from that account; never fails.
void DeleteServiceProfile();

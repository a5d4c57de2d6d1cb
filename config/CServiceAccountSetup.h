// The service account's setup, as the Account page runs it on Next (wizard)
// and Apply (sheet), apart from any widget: the checks that prove the chosen
// account fit, in their fixed order (a mail address, the password before
// anything on the machine changes, the launch permission, the right to log on
// as a service, a service logon and write access to the product's key); the
// settings taking the account; and the service moved to it (connected,
// installed and reconfigured as needed), its mail profile made sure of and the
// settings saved as the service account. Each step sets the holder's
// Operation first, so that the failure a step raises is reported as that
// step's; nothing a step did is undone when a later one fails.
#pragma once

#include <functional>
#include <string>

#include "ActiveDs.h"
#include "CComPtr.h"

class CSettingsHolder;
class QWidget;
struct IAccountPicker;

class CServiceAccountSetup {
 public:
  // The chosen account's picker, asked for at each step that reads it; an
  // empty one raises E_NOINTERFACE there.
  using PickerSource = std::function<CComPtr<IAccountPicker>()>;

  // `holder`: the run's settings (E_UNEXPECTED when it has none) and the step
  // being taken; `password`: as typed; `owner`: the window of the message
  // that the account was granted the logon right (null: none).
  CServiceAccountSetup(CSettingsHolder& holder, PickerSource picker, std::u16string password, QWidget* owner);

  // The checks, then the settings take the account, its domains and the
  // password. A failing check leaves the settings as they were.
  void CheckAndGather();
  // Drops a connection made for another account or password, connects
  // (installing the service and moving it to the account as needed), makes
  // sure of the service's mail profile and saves the settings as the service
  // account. `keepProcessing` (the sheet's Apply): processing that runs is
  // switched off before a changed account reaches the service, and on again
  // once the settings are saved.
  void Commit(bool keepProcessing);

 private:
  // What the checks found out about the chosen account.
  struct CheckedAccount {
    std::u16string account;  // as the picker shows it
    std::u16string samAccount;
    std::u16string dnsDomain;      // of the account's directory object
    std::u16string netbiosDomain;  // the same domain's NetBIOS name
  };

  CComPtr<IAccountPicker> Picker() const;
  CComPtr<IADs> OpenAccountObject() const;
  CheckedAccount Validate();
  void CheckMailAddress();
  CheckedAccount ReadAccount();
  void ProvePassword(const CheckedAccount& account);
  void GrantLaunchPermission();
  void EnsureServiceLogonRight();
  void TestCredentials(const CheckedAccount& account);
  void CheckRegistryRights(const CheckedAccount& account);
  void Gather(const CheckedAccount& account);
  void DropStaleConnection();
  void ConnectAndSave();
  bool HasMapiProfile();

  CSettingsHolder& m_holder;
  PickerSource m_picker;
  std::u16string m_password;
  QWidget* m_owner;
  // The settings' sAMAccount before the settings took the checked account.
  std::u16string m_previousSamAccount;
};

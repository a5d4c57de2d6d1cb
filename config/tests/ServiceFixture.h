// A machine for the pages that talk to the service: the configuration
// fixture's root with the service executable, the mail-store library and the
// collection registered, the GUI thread's apartment, and the run's settings,
// whose first GetControl starts the real service process.
#pragma once

#include <memory>
#include <optional>

#include "CFaultingControl.h"
#include "CTarvSettings.h"
#include "ConfigFixture.h"
#include "QtCallDispatcher.h"

class ServiceFixture : public ConfigFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  CComPtr<ITarvelControl> Control() { return m_settings->GetControl(); }
  // The options of the service's status mail, read through its logging.
  CComPtr<ITVMailerOptions> MailerOptions();
  // A counter of the statistics of the service's current mode.
  ULONGLONG Counter(HRESULT (STDMETHODCALLTYPE ITVStatistics::*get)(ULONGLONG*));
  // The default organisation (one server with four mailboxes, each with every
  // special folder, and the public folders) and the service account's own
  // mailbox and profile, through which the service opens the mailboxes.
  void MakeOrganisation();
  // The default organisation with the administrator's mailbox, and the
  // accounts the account pickers choose from: "svc-mail" with a mailbox and
  // a mail address, "svc-nomail" with neither.
  void MakePickerAccounts();
  // Connects, then puts a control with faults between the pages and the
  // service; it lives as long as the settings' connection.
  CFaultingControl* FaultingControl();
  // A value of the saved configuration ("Settings" under the product key).
  static std::optional<RawValue> SavedValue(const char16_t* section, const char16_t* name);
  // A DWORD under the product key's `subKey` (signed), or -2 when there is none.
  static long long SavedDword(const char16_t* name, const char16_t* subKey);

  std::unique_ptr<CTarvSettings> m_settings;
  // Cleared before SetUp for a machine as the setup leaves it: no service
  // installed, no account in the settings, and the product key naming the
  // service executable for the program to install.
  bool m_installService = true;

 private:
  void InstallServiceRecord();
  void MakeDefaultOrganisation();

  bool m_apartment = false;
  std::optional<qn::QtCallDispatcher> m_dispatcher;
};

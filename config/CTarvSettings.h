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
  // Null gives an empty password.
  void SetPassword(const char16_t* password);

  // The service's control object, connecting on the first call; a failure
  // raises its COM error and leaves the program disconnected.
  CComPtr<ITarvelControl> GetControl();
  void EnsureConnected();

  std::u16string Account;
  std::u16string sAMAccount;
  std::u16string Password;  // plain only in memory
  std::u16string UPNDomain;
  std::u16string SAMDomain;
  bool AnalyseFirst = true;
  // After a processing run: 0 defragments without asking, 1 asks, 2 never.
  int DefragmentationChoice = 1;
  // The control object while connected.
  CComPtr<ITarvelControl> Connection;
};

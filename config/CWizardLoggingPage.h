// The page that sets where the service writes its daily logs and for how
// long it keeps them, what the logs record, and what the daily status mail
// holds and to whom it goes; its Options button opens the SMTP options.
// The values live in the service's logging options. Before moving on the
// page proves that the service account can create the log folder and a
// file in it.
#pragma once

#include <array>
#include <string>

#include "CComPtr.h"
#include "CPagePtr.h"
#include "CWizardInteriorPage.h"

class CAccount;
class CNumericInput;
class QCheckBox;
class QLineEdit;
struct IAccountPicker;

class CWizardLoggingPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardLoggingPage(bool wizardMode);

  // The analysis choice.
  CWizardPage* CreateNextPage() override;
  bool IsValid() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  void OnInitDialog() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnApply() override;
  bool OnQueryCancel() override;
  void ExchangeData(bool save) override;

  static constexpr size_t kFlags = 8;

 private:
  struct Flag;

  CComPtr<IAccountPicker> Picker() const;
  void InitControls();
  void LoadSettings();
  void SaveSettings();
  void CheckLogLocation();
  // Once initialised the change marks the page; `refresh` updates the
  // buttons also before that.
  void MarkModified(bool refresh);
  void OnBrowseLocation();
  void OnBrowseRecipient();
  void OnMailOptions();
  void OnRecipientChanged(const std::u16string& name, bool initialised);

  std::u16string m_location;
  unsigned m_retention = 0;
  std::array<bool, kFlags> m_flags{};
  // Whether each flag was read from the service: a hidden one is written
  // back only then, so that a failed read never becomes a choice nobody
  // could see.
  std::array<bool, kFlags> m_flagRead{};
  std::u16string m_recipient;
  CPagePtr<CWizardPage> m_next;

  QLineEdit* m_locationEdit;
  CNumericInput* m_retentionEdit;
  std::array<QCheckBox*, kFlags> m_boxes{};
  CAccount* m_account;
};

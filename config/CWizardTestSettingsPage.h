// The "Statistics" tab of the maintenance sheet (dialog 172): the running
// counters of the service's statistics object of the control's current mode,
// with the space each kind of change saved, refreshed while the tab is shown,
// and "View Log..." for the current daily log. Counts are shown in full.
#pragma once

#include <map>
#include <string>

#include "CComPtr.h"
#include "CWizardInteriorPage.h"
#include "QnTarvelLib.h"

class QLabel;

class CWizardTestSettingsPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardTestSettingsPage(bool wizardMode);
  ~CWizardTestSettingsPage() override;

  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;
  void OnSetActive() override;
  void OnKillActive() override;
  void ExchangeData(bool save) override;

  void ShowStatistics();
  void ObserveStatistics();
  // Ends the observation on the object it began on, whatever the control's
  // mode is now.
  void UnobserveStatistics();
  void OnViewLog();

  ULONGLONG MessagesAnalysed = 0;
  ULONGLONG AttachmentsAnalysed = 0;
  ULONGLONG Errors = 0;
  ULONGLONG AttachmentsZipped = 0;
  ULONGLONG AttachmentsDeleted = 0;
  ULONGLONG ItemsDeleted = 0;
  ULONGLONG InternetHeadersRemoved = 0;
  ULONGLONG HTMLFormattingRemoved = 0;
  std::u16string AttachmentsZippedSS;
  std::u16string AttachmentsDeletedSS;
  std::u16string ItemsDeletedSS;
  std::u16string InternetHeadersRemovedSS;
  std::u16string HTMLFormattingRemovedSS;
  std::u16string totalSpaceSaving;

 protected:
  bool event(QEvent* e) override;

 private:
  static constexpr ULONG kNotObserving = static_cast<ULONG>(-1);

  CComPtr<ITVStatistics> Statistics();

  ULONG m_connection = kNotObserving;
  CComPtr<ITVStatistics> m_observed;
  std::map<int, QLabel*> m_fields;  // by control id
};

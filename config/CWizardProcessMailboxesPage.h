// The wizard's last page before the mail stores change (dialog 158): what
// happens about defragmenting the Exchange store after processing, asked only
// where this computer is an Exchange server, and a last confirmation on Next.
#pragma once

#include <functional>

#include "CPagePtr.h"
#include "CWizardInteriorPage.h"

class QButtonGroup;
class QRadioButton;

class CWizardProcessMailboxesPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardProcessMailboxesPage(bool wizardMode);
  ~CWizardProcessMailboxesPage() override;

  void OnInitDialog() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnQueryCancel() override;
  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;
  void ExchangeData(bool save) override;

  void CheckExchangeServer();
  void LoadSettings();
  void SaveSettings();

  // 0 prompt, 1 automatic, 2 do not defragment.
  int radioIndex = 0;
  // Makes the page that follows when set; the processing run page otherwise.
  std::function<CWizardPage*()> newProcessingPage;

 private:
  QButtonGroup* m_choices = nullptr;
  QRadioButton* m_prompt = nullptr;
  QRadioButton* m_automatic = nullptr;
  QRadioButton* m_never = nullptr;
  CPagePtr<CWizardPage> m_next;
};

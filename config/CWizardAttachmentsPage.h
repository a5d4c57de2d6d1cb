// The message rules (dialog 144, the "Messages" tab of the maintenance
// sheet): zipping old and large attachments, how strongly, and removing
// Internet headers and HTML formatting from older messages; the options of
// the engine's attachment processor in the service.
#pragma once

#include "CPagePtr.h"
#include "CRulePage.h"
#include "CountRule.h"

class CWizardBestPractisesPage;
class QSlider;

class CWizardAttachmentsPage : public CRulePage {
  Q_OBJECT

 public:
  explicit CWizardAttachmentsPage(bool wizardMode);
  ~CWizardAttachmentsPage() override;

  CWizardPage* CreateNextPage() override;
  bool IsValid() override;
  DWORD GetHelpContextId() override;
  void ExchangeData(bool save) override;

  void InitControls() override;
  void LoadSettings() override;
  void SaveSettings() override;
  void UpdateControls() override;

  bool ZipAttachments = false;
  LONG AttachmentRetention = 0;
  bool ZipLargeAttachments = false;
  LONG LargeAttachmentThreshold = 0;
  LONG CompressionLevel = 0;
  bool DeleteInternetHeaders = false;
  LONG InternetHeaderRetention = 0;
  bool DeleteHTMLFormatting = false;
  LONG HTMLFormattingRetention = 0;

 private:
  CPagePtr<CWizardBestPractisesPage> m_next;
  CountRule m_zip, m_zipLarge, m_headers, m_html;
  QSlider* m_level = nullptr;
};

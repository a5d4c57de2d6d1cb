// The base of every page of the first-cycle wizard and the maintenance
// sheet: the answers that drive the sheet's buttons, the page's life in the
// sheet (initialisation, activation, Next, Back, Finish, Apply, Cancel) and
// help. A page builds the page that follows it and owns it.
#pragma once

#include <QWidget>

#include "CSettingsHolder.h"

class CWizard;

class CWizardPage : public QWidget, public CSettingsHolder {
  Q_OBJECT

 public:
  // `dialogId` names the page ("dlg" + the number).
  CWizardPage(UINT dialogId, bool wizardMode);
  ~CWizardPage() override;

  // Builds the page that follows, kept as this page's successor (the former
  // one goes), and answers it; null for a last page.
  virtual CWizardPage* CreateNextPage() = 0;
  virtual bool IsValid();
  virtual bool CanGoBack();
  virtual bool CanCancel();
  virtual bool IsFinish();
  virtual bool UseFinishButton();
  // Brings the sheet's buttons in line with the answers above; without
  // `force` only while the page is the active one.
  virtual void UpdateButtons(bool force);
  virtual DWORD GetHelpContextId() = 0;
  std::u16string GetHelpFile() override = 0;

  // Page life, called by the sheet. OnInitDialog runs when the page is first
  // activated; Next and Back answer 0 to move and -1 to stay.
  virtual void OnInitDialog();
  virtual void OnSetActive();
  virtual void OnKillActive() {}
  virtual int OnWizardNext();
  virtual int OnWizardBack();
  virtual bool OnWizardFinish();
  virtual bool OnApply();
  // The page's apply changes the machine itself (it may reinstall and
  // restart the service), so it cannot be tried out without being saved.
  virtual bool ApplyIsPermanent() const { return false; }
  virtual bool OnQueryCancel();
  // The sheet is closing by Cancel.
  virtual void OnReset() {}
  // Help for the page: its help file beside the program at its context id.
  virtual void OnHelp();
  // Moves the members into the controls (false) or back (true).
  virtual void ExchangeData(bool save);

  CWizard* Sheet() const { return m_sheet; }
  void SetSheet(CWizard* sheet) { m_sheet = sheet; }
  bool DialogCreated() const { return m_dialogCreated; }
  // Runs the dialog initialisation once, on the first activation.
  void EnsureDialog();

  bool WizardMode;
  bool Modified = false;
  bool Initialised = false;

 protected:
  bool event(QEvent* e) override;
  // The cancel query of the pages the first-cycle wizard shows: the
  // administrator's answer in the wizard, yes in the sheet; a failure is
  // reported and keeps the sheet open.
  bool QueryCancelUnderHandler();

 private:
  CWizard* m_sheet = nullptr;
  bool m_dialogCreated = false;
  int m_activations = 0;
};

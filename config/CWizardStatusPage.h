// The "Status" tab of the maintenance sheet (dialog 164): the transactions of
// the service's current transaction manager as a live list, which can be
// paused, filtered to errors and cleared, with a transaction's details, and
// the box that switches the service's background processing on and off.
//
// The service calls back through two sinks that know the page only weakly:
// the manager's changes reach the list inside the call (that opens nothing);
// the control's activation change only posts a refresh of the box. The list
// is filled in batches, one posted step each, so the user and the service
// are served between batches; changes that arrive meanwhile are kept by id
// and applied when the fill ends.
#pragma once

#include <QElapsedTimer>
#include <map>

#include "CComPtr.h"
#include "CObservation.h"
#include "CWizardInteriorPage.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"

class CTransactionListModel;
class QCheckBox;
class QPushButton;
class QTableView;

class CWizardStatusPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  class XTarvelControlObserver;
  class XQnTransactionManagerObserver;

  explicit CWizardStatusPage(bool wizardMode);
  ~CWizardStatusPage() override;

  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  void OnInitDialog() override;
  void OnSetActive() override;
  void OnKillActive() override;
  void OnReset() override;
  void ExchangeData(bool save) override;

  // The manager's notifications, inside its call; they answer the failure.
  HRESULT OnModifiedTransaction(IQnTransaction* transaction);
  HRESULT OnRemovedTransaction(IQnTransaction* transaction);

  CTransactionListModel* Model() const { return m_model; }
  // Transactions read per call of the manager's enumerator, and per step.
  static constexpr ULONG kFillBatch = 32;
  // The shortest time between two paints of the list while it changes.
  static constexpr qint64 kRepaintMs = 40;

  bool Paused = false;
  bool StopFill = false;
  bool Filling = false;
  int Active = 0;
  int ShowErrorsOnly = 0;
  int AutoScrollTransactions = 1;

 protected:
  bool event(QEvent* e) override;

 private:
  CComPtr<ITarvelControl> Control();
  CComPtr<IQnTransactionManager> Manager();

  void InitTransactionList();
  void UpdateActiveCheck();
  // `Active` as the control answers it now (the box follows with the next
  // exchange).
  void ShowServiceState();
  void InstallControlObserver();
  void UninstallControlObserver();
  void ObserveTransactions();
  void UnobserveTransactions();
  // After the service's process went and a switch connected anew, the tab
  // observes the new connection's control and manager instead of the old.
  void FollowConnection();
  // Starts a fill from the manager's current transactions; the rows there
  // are updated, missing ones added.
  void FillTransactionList();
  void OnFillStep();
  void EndFill();
  // Brings the row of a transaction (any of its interfaces) up to date, or
  // adds it.
  void UpdateTransaction(IUnknown* element);
  void UpdateRow(int row, IQnTransaction2* transaction);
  void AddTransaction(IQnTransaction2* transaction, IUnknown* identity);
  // The id of a transaction: from its row when it has one, else asked.
  ULONG IdOf(IUnknown* identity, IQnTransaction* transaction);
  // Called before each change of the rows: holds the list's repaints (its
  // rows, headers and scroll bars) back while changes come faster than one a
  // period.
  void ListChanging();
  // The transaction of a row while the manager holds it, else null.
  CComPtr<IQnTransaction2> GetRowTransaction(int row);
  void UpdateControls();
  // Widens the time and mailbox columns to the rows' texts, leaving the
  // event column at least a third of the list.
  void FitColumns(int first, int last);

  void OnActive();
  void SwitchOn();
  void OnClear();
  void OnDetails();
  void OnShowErrorsOnly();
  void OnAutoScroll();
  void OnPause();
  void OnShowTransactions();

  CObservation<ITarvelControl> m_controlObservation;
  CObservation<IQnTransactionManager> m_managerObservation;
  // The fill under way: the manager's enumerator, and whether its next step
  // is posted.
  CComPtr<IEnumVARIANT> m_fill;
  bool m_fillStepPosted = false;
  QElapsedTimer m_sinceRepaint;
  bool m_repaintHeld = false;
  // Changes that came during the fill, by id: the transaction changed, or
  // null when it was removed.
  std::map<ULONG, CComPtr<IQnTransaction2>> m_changedDuringFill;

  CTransactionListModel* m_model = nullptr;
  QTableView* m_list = nullptr;
  QCheckBox* m_active = nullptr;
  QCheckBox* m_showErrorsOnly = nullptr;
  QCheckBox* m_autoScroll = nullptr;
  QPushButton* m_clear = nullptr;
  QPushButton* m_details = nullptr;
  QPushButton* m_pause = nullptr;
};

/*
 * Shows the service's on/off switch and a live list of its transactions. Activation reads the
 * state, observes the control and posts WM_QN_SHOW_TRANSACTIONS; its handler observes the manager
 * and starts a fill, which reads an enumerator in batches, one posted WM_QN_FILL_STEP for each.
 * Changes that arrive while Filling is set wait in m_changedDuringFill until EndFill applies them;
 * otherwise they go straight to m_model. Leaving the page ends both observations and sets
 * StopFill. Active, ShowErrorsOnly and AutoScrollTransactions mirror the check boxes through
 * ExchangeData.
 */
#include "CWizardStatusPage.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "CComBSTR.h"
#include "CCutTextDelegate.h"
#include "CComQIPtr.h"
#include "CComVariant.h"
#include "CQnTarvConfigApp.h"
#include "CTarvSettings.h"
#include "CTransactionListModel.h"
#include "CWaitCursor.h"
#include "CWizard.h"
#include "ControlName.h"
#include "ErrorReporting.h"
#include "LocalDateText.h"
#include "OleAuto.h"
#include "QnTarvConfigIds.h"
#include "RegistryValues.h"
#include "StringTable.h"
#include "WindowMessages.h"

namespace {

// The next batch of a fill, posted by the page to itself.
const QEvent::Type WM_QN_FILL_STEP = RegisterWindowMessage(u"WM_QN_FILL_STEP");

QString Text(const BSTR text) {
  // A null BSTR is a valid empty string. The length comes from SysStringLen, so a null character
  // inside the text does not cut it short.
  return text ? QString::fromStdU16String(std::u16string(text, SysStringLen(text))) : QString();
}

// A UTC automation date as local time text in the user's default format, or
// "Invalid DateTime".
QString LocalTimeText(DATE utc) {
  CComBSTR text;
  if (FAILED(qn::VarBstrFromUtcDate(utc, &text))) return QStringLiteral("Invalid DateTime");
  return Text(text);
}

// A named property as text; empty when the transaction has none.
QString PropertyText(IQnTransaction2* transaction, const char16_t* name) {
  CComVariant value;
  qn::Check(transaction->get_Property(CComBSTR(name), &value));
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return {};
  qn::Check(value.ChangeType(VT_BSTR));
  return Text(value.bstrVal);
}

TransactionStatus Status(IQnTransaction2* transaction) {
  TransactionStatus status = TSPending;
  qn::Check(transaction->get_Status(&status));
  return status;
}

QString Title(IQnTransaction2* transaction) {
  CComBSTR title;
  qn::Check(transaction->get_Title(&title));
  return Text(title);
}

ULONG Id(IQnTransaction* transaction) {
  if (transaction == nullptr) AtlThrow(E_POINTER);
  ULONG id = 0;
  qn::Check(transaction->get_Id(&id));
  return id;
}

// The object's identity in this process; a proxy answers it itself, and one
// object of the service has one identity here while it is held.
CComPtr<IUnknown> Identity(IUnknown* object) {
  if (object == nullptr) AtlThrow(E_POINTER);
  CComPtr<IUnknown> identity;
  // COM promises the same IUnknown pointer for every query on one object, which makes it fit for
  // comparing. Pointers to other interfaces of the same object may differ.
  qn::Check(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  return identity;
}

CComPtr<IQnTransaction2> Transaction2(IUnknown* unknown) {
  if (unknown == nullptr) AtlThrow(E_POINTER);
  CComPtr<IQnTransaction2> transaction;
  qn::Check(unknown->QueryInterface(IID_IQnTransaction2, reinterpret_cast<void**>(&transaction)));
  return transaction;
}

}  // namespace

// The control's notifications: only posts, so that the box is brought up to
// date after the pending call has returned.
class CWizardStatusPage::XTarvelControlObserver : public CComObjectRootEx<CComMultiThreadModel>,
                                                  public ITarvelControlObserver {
 public:
  BEGIN_COM_MAP(XTarvelControlObserver)
    COM_INTERFACE_ENTRY(ITarvelControlObserver)
  END_COM_MAP()

  STDMETHODIMP put_Active(VARIANT_BOOL) override {
    // The value passed is ignored: the posted message leads to UpdateActiveCheck, which asks the
    // control for its state anew.
    if (page) PostWindowMessage(page, WM_QN_UPDATE_UI);
    return S_OK;
  }
  STDMETHODIMP put_Complete(VARIANT_BOOL) override { return S_OK; }

  // Turns null when the page is destroyed, so a notification that comes while the service still
  // holds the sink does nothing.
  QPointer<CWizardStatusPage> page;
};

// The manager's notifications, handled inside the call: they read the
// transaction and change the list, and open nothing.
class CWizardStatusPage::XQnTransactionManagerObserver : public CComObjectRootEx<CComMultiThreadModel>,
                                                         public IQnTransactionManagerObserver {
 public:
  BEGIN_COM_MAP(XQnTransactionManagerObserver)
    COM_INTERFACE_ENTRY(IQnTransactionManagerObserver)
  END_COM_MAP()

  STDMETHODIMP put_ModifiedTransaction(IQnTransaction* transaction) override {
    return page ? page->OnModifiedTransaction(transaction) : S_OK;
  }
  // Nothing is shown for a new transaction yet. UpdateTransaction adds one it does not know, so
  // the row appears with the first modification reported.
  STDMETHODIMP put_AddedTransaction(IQnTransaction*) override { return S_OK; }
  STDMETHODIMP put_RemovedTransaction(IQnTransaction* transaction) override {
    return page ? page->OnRemovedTransaction(transaction) : S_OK;
  }

  QPointer<CWizardStatusPage> page;
};

namespace {

// A new sink of class Sink for the page.
template <class Sink>
CComPtr<Sink> MakeSink(CWizardStatusPage* page) {
  // CreateInstance gives an object with a reference count of zero; `held` takes the first
  // reference, and the sink lives as long as someone holds it.
  CComObject<Sink>* sink = nullptr;
  qn::Check(CComObject<Sink>::CreateInstance(&sink));
  CComPtr<Sink> held(sink);
  sink->page = page;
  return held;
}

}  // namespace

CWizardStatusPage::CWizardStatusPage(bool wizardMode) : CWizardInteriorPage(164, wizardMode) {
  setWindowTitle(QStringLiteral("Status"));
  AutoScrollTransactions = ReadAppFlag(u"AutoScrollTransactions", true) ? 1 : 0;
  ShowErrorsOnly = ReadAppFlag(u"ShowErrorsOnly", false) ? 1 : 0;

  m_active = Named(new QCheckBox(QStringLiteral("Quenmar Tarvel is Active"), this), 1071);
  m_model = new CTransactionListModel(this);
  m_list = Named(new QTableView(this), 2011);
  m_list->setModel(m_model);
  // The Event column ends at the list's edge: a long event shows whole under
  // the pointer.
  m_list->setItemDelegate(new CCutTextDelegate(m_list));
  m_clear = Named(new QPushButton(QStringLiteral("Clear"), this), 1078);
  m_details = Named(new QPushButton(QStringLiteral("Details"), this), 1079);
  m_pause = Named(new QPushButton(QString::fromStdU16String(qn::LoadModuleString(IDS_PAUSE)), this), 1082);
  m_showErrorsOnly = Named(new QCheckBox(QStringLiteral("Show Errors Only"), this), 1080);
  m_autoScroll = Named(new QCheckBox(QStringLiteral("Auto scroll"), this), 1081);

  auto* buttons = new QVBoxLayout;
  for (QWidget* control : std::array<QWidget*, 5>{m_clear, m_details, m_pause, m_showErrorsOnly, m_autoScroll})
    buttons->addWidget(control);
  // Position 3 lies behind Clear, Details and Pause, so the stretch pushes the two check boxes to
  // the bottom.
  buttons->insertStretch(3, 1);
  auto* body = new QHBoxLayout;
  body->addWidget(m_list, 1);
  body->addLayout(buttons);
  auto* page = new QVBoxLayout(this);
  page->addWidget(m_active);
  page->addLayout(body, 1);

  // `clicked` comes from the user only, not from setChecked. ExchangeData(false) can therefore set
  // the boxes without starting these handlers again.
  connect(m_active, &QCheckBox::clicked, this, [this] { OnActive(); });
  connect(m_clear, &QPushButton::clicked, this, [this] { OnClear(); });
  connect(m_details, &QPushButton::clicked, this, [this] { OnDetails(); });
  connect(m_pause, &QPushButton::clicked, this, [this] { OnPause(); });
  connect(m_showErrorsOnly, &QCheckBox::clicked, this, [this] { OnShowErrorsOnly(); });
  connect(m_autoScroll, &QCheckBox::clicked, this, [this] { OnAutoScroll(); });
  // The columns grow with the rows that arrive.
  connect(m_model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { FitColumns(first, last); });
  connect(m_model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to) { FitColumns(from.row(), to.row()); });
  // The selection model came with setModel above. Another setModel would bring a new one, and this
  // connection would no longer hear of selections.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    SetOperation(IDS_OP_CHECKING_NEXT);
    // UpdateControls asks the service about the selected transaction and can fail, hence the
    // Handle around it.
    Handle(this, [&] { UpdateControls(); });
  });
}

// The window goes: the observations end quietly, with no box over a closing
// sheet.
CWizardStatusPage::~CWizardStatusPage() {
  // A guard for each: a failure to end the first observation does not keep the second from ending.
  qn::ComGuard([&] { UnobserveTransactions(); });
  qn::ComGuard([&] { UninstallControlObserver(); });
}

CWizardPage* CWizardStatusPage::CreateNextPage() { return nullptr; }
DWORD CWizardStatusPage::GetHelpContextId() { return 1019; }
std::u16string CWizardStatusPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }

CComPtr<ITarvelControl> CWizardStatusPage::Control() {
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  // Asked of the settings at each call and not kept, so that after a change of connection the next
  // call goes to the new control. Null becomes an exception, which lets callers chain on the
  // result.
  CComPtr<ITarvelControl> control = Settings->GetControl();
  if (!control) AtlThrow(E_POINTER);
  return control;
}

CComPtr<IQnTransactionManager> CWizardStatusPage::Manager() {
  CComPtr<IQnTransactionManager> manager;
  qn::Check(Control()->get_TransactionManager(&manager));
  if (!manager) AtlThrow(E_POINTER);
  return manager;
}

void CWizardStatusPage::OnInitDialog() {
  CWaitCursor wait;
  CWizardInteriorPage::OnInitDialog();
  SetOperation(IDS_OP_INIT_CONTROLS);
  // Only the look of the list is set up here; the rows wait for OnSetActive.
  Handle(this, [&] { InitTransactionList(); });
}

void CWizardStatusPage::InitTransactionList() {
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setShowGrid(true);
  m_list->setTabKeyNavigation(false);  // Tab moves on to the buttons
  m_list->setWordWrap(false);
  m_list->verticalHeader()->hide();
  m_list->verticalHeader()->setDefaultSectionSize(QFontMetrics(m_list->font()).height() + 4);
  m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_list->horizontalHeader()->setStretchLastSection(true);
  const QFontMetrics metrics(m_list->horizontalHeader()->font());
  const auto heading = [&](int section) {
    return metrics.horizontalAdvance(m_model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString());
  };
  // Wide enough for a whole time text beside its image, whatever the format.
  const int time = QFontMetrics(m_list->font()).horizontalAdvance(LocalTimeText(45000.5)) + 16 + 16;
  // The larger of two needs: with a heading of 30 pixels and a `time` of 152, 2 * 30 + 32 = 92
  // loses and the column gets 152.
  m_list->setColumnWidth(0, std::max(2 * heading(0) + 32, time));
  m_list->setColumnWidth(1, heading(1) + 16);
}

void CWizardStatusPage::FitColumns(int first, int last) {
  // The first two columns may grow to two thirds of the view together; the last one stretches over
  // the rest. In a view 600 wide, room is 400: if column 0 needs 170, column 1 can grow to 230,
  // even when its text needs 300.
  const int room = m_list->viewport()->width() * 2 / 3;
  const int grid = m_list->showGrid() ? 1 : 0;  // the line beside each cell
  int taken = 0;
  for (int column = 0; column < 2; ++column) {
    int width = m_list->columnWidth(column);
    // Only the rows just added or changed are measured. The width starts from the present one, so
    // earlier rows stay covered without measuring them again.
    for (int row = first; row <= last; ++row)
      width = std::max(width, m_list->sizeHintForIndex(m_model->index(row, column)).width() + grid);
    // The limit stops growth but does not shrink: a column already wider than the room left, say
    // after the user dragged it or the window became smaller, keeps its width.
    width = std::min(width, std::max(room - taken, m_list->columnWidth(column)));
    if (width != m_list->columnWidth(column)) m_list->setColumnWidth(column, width);
    taken += width;
  }
}

void CWizardStatusPage::ExchangeData(bool save) {
  if (save) {
    Active = m_active->isChecked() ? 1 : 0;
    ShowErrorsOnly = m_showErrorsOnly->isChecked() ? 1 : 0;
    AutoScrollTransactions = m_autoScroll->isChecked() ? 1 : 0;
    return;
  }
  m_active->setChecked(Active != 0);
  m_showErrorsOnly->setChecked(ShowErrorsOnly != 0);
  m_autoScroll->setChecked(AutoScrollTransactions != 0);
  // The button names what a click will do, so it reads IDS_RESTART while paused. Paused has no
  // check box, so saving leaves it alone.
  m_pause->setText(QString::fromStdU16String(qn::LoadModuleString(Paused ? IDS_RESTART : IDS_PAUSE)));
}

void CWizardStatusPage::OnSetActive() {
  CWizardInteriorPage::OnSetActive();
  // One box for a service that cannot be reached, and no list to fill.
  const HRESULT hr = Handle(this, [&] {
    SetOperation(IDS_OP_INIT_DATA);
    UpdateActiveCheck();
    SetOperation(IDS_OP_INSTALLING_SERVICE_OBSERVER);
    InstallControlObserver();
    SetOperation(IDS_OP_CHECKING_NEXT);
    UpdateControls();
  });
  // Posted, so that the activation returns before the list is read.
  if (SUCCEEDED(hr)) PostWindowMessage(this, WM_QN_SHOW_TRANSACTIONS);
}

void CWizardStatusPage::OnKillActive() {
  CWaitCursor wait;
  // Leaving never keeps the user on the tab: failures are swallowed.
  SetOperation(IDS_OP_UNINSTALLING_TRANSACTION_ADVISE);
  // Guarded one by one, so that a failure here does not leave the control observed.
  qn::ComGuard([&] { UnobserveTransactions(); });
  SetOperation(IDS_OP_UNINSTALLING_SERVICE_OBSERVER);
  qn::ComGuard([&] { UninstallControlObserver(); });
  // A step already posted still arrives; it sees the flag and ends the fill.
  StopFill = true;
  CWizardInteriorPage::OnKillActive();
}

void CWizardStatusPage::OnReset() { StopFill = true; }

bool CWizardStatusPage::event(QEvent* e) {
  // WM_QN_FILL_STEP gets its value at run time and so cannot be a case label; the types are
  // compared one after the other.
  const QEvent::Type type = e->type();
  if (type == WM_QN_SHOW_TRANSACTIONS) {
    OnShowTransactions();
  } else if (type == WM_QN_FILL_STEP) {
    OnFillStep();
  } else if (type == WM_QN_UPDATE_UI) {
    SetOperation(IDS_OP_INIT_DATA);
    Handle(this, [&] { UpdateActiveCheck(); });
  } else {
    return CWizardInteriorPage::event(e);
  }
  return true;
}

void CWizardStatusPage::OnShowTransactions() {
  // Posted on an activation: a page left meanwhile observes nothing.
  if (Sheet() == nullptr || Sheet()->GetActivePage() != this) return;
  // Observed before the fill reads the manager, so that no change falls
  // between the two; those of the fill's time are applied after it.
  SetOperation(IDS_OP_INSTALLING_TRANSACTION_ADVISE);
  // Without the observation the list would not follow the service, so a failure here leaves it
  // unfilled.
  if (FAILED(Handle(this, [&] { ObserveTransactions(); }))) return;
  SetOperation(IDS_OP_INIT_TRANSACTION_LIST);
  Handle(this, [&] { FillTransactionList(); });
  SetOperation(IDS_OP_INIT_DATA);
  Handle(this, [&] { UpdateActiveCheck(); });
}

void CWizardStatusPage::UpdateActiveCheck() {
  ShowServiceState();
  // Writes all the boxes from the fields, not just m_active, so the other fields must be current
  // as well.
  ExchangeData(false);
}

void CWizardStatusPage::ShowServiceState() {
  VARIANT_BOOL active = VARIANT_FALSE;
  qn::Check(Control()->get_Active(&active));
  // Changes the field only. The box follows with the next ExchangeData(false), which
  // UpdateActiveCheck and OnActive both call.
  Active = active == VARIANT_TRUE ? 1 : 0;
}

void CWizardStatusPage::InstallControlObserver() {
  // One observation at a time: the old one must have ended before this installs another, also when
  // the connection has changed.
  if (m_controlObservation.IsObserving()) return;
  m_controlObservation.Begin(Control().p, MakeSink<XTarvelControlObserver>(this).p);
}

void CWizardStatusPage::UninstallControlObserver() { m_controlObservation.End(); }

void CWizardStatusPage::ObserveTransactions() {
  if (m_managerObservation.IsObserving()) return;
  m_managerObservation.Begin(Manager().p, MakeSink<XQnTransactionManagerObserver>(this).p);
}

void CWizardStatusPage::UnobserveTransactions() { m_managerObservation.End(); }

void CWizardStatusPage::FillTransactionList() {
  // Set before the manager is asked, so that a notification arriving during the calls below is
  // queued rather than applied.
  Filling = true;
  StopFill = false;
  // Drops the enumerator of a fill still under way; the new fill starts from the first element.
  m_fill.Release();
  CComPtr<IUnknown> transactions;
  qn::Check(Manager()->get_Transactions(&transactions));
  if (!transactions) AtlThrow(E_POINTER);
  CComPtr<IEnumVARIANT> elements;
  const HRESULT hr = transactions->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&elements));
  if (FAILED(hr)) {
    // Takes the page out of the filling state and applies what was queued, before the error goes
    // up.
    EndFill();
    AtlThrow(hr);
  }
  m_fill = elements;
  // At most one step is in the queue. A step left from an earlier fill serves the new one, since
  // OnFillStep works on whatever m_fill holds.
  if (!m_fillStepPosted) {
    m_fillStepPosted = true;
    PostWindowMessage(this, WM_QN_FILL_STEP);
  }
}

void CWizardStatusPage::OnFillStep() {
  m_fillStepPosted = false;
  // The fill was dropped after this step was posted, as OnClear does.
  if (!m_fill) return;
  if (StopFill) {
    EndFill();
    return;
  }
  CWaitCursor wait;
  SetOperation(IDS_OP_INIT_TRANSACTION_LIST);
  bool more = false;
  const HRESULT hr = qn::ComGuard([&] {
    std::array<CComVariant, kFillBatch> batch;
    ULONG fetched = 0;
    const HRESULT next = m_fill->Next(kFillBatch, batch.data(), &fetched);
    // S_FALSE, the enumerator's answer to a short last batch, is no failure; the elements it did
    // deliver are still shown.
    qn::Check(next);
    // The second condition keeps the index inside the array, whatever count the enumerator
    // reports.
    for (ULONG i = 0; i < fetched && i < kFillBatch; ++i) UpdateTransaction(batch[i].punkVal);
    // Only a full batch promises more. With batches of 20, 45 elements take steps of 20, 20 and 5;
    // 40 elements take a third step that fetches none and ends the fill.
    more = next == S_OK && fetched == kFillBatch;
  });
  // StopFill is tested again because it may have been set while the batch was waiting on the
  // service.
  if (SUCCEEDED(hr) && more && !StopFill) {
    m_fillStepPosted = true;
    PostWindowMessage(this, WM_QN_FILL_STEP);
    return;
  }
  // A fill that fails stops at that element.
  EndFill();
  ReportError(this, hr);
}

void CWizardStatusPage::EndFill() {
  m_fill.Release();
  // Cleared before the queued changes are applied, so that a notification arriving meanwhile goes
  // to the list and not into the queue being emptied.
  Filling = false;
  SetOperation(IDS_OP_UPDATING_TRANSACTION);
  Handle(this, [&] {
    while (!m_changedDuringFill.empty()) {
      // Copied and erased before it is applied: no iterator into the map is held while
      // UpdateTransaction calls the service.
      const auto [id, transaction] = *m_changedDuringFill.begin();
      m_changedDuringFill.erase(m_changedDuringFill.begin());
      // A null entry stands for a transaction removed during the fill.
      if (transaction) {
        UpdateTransaction(transaction);
      } else {
        m_model->RemoveId(id);
      }
    }
  });
}

ULONG CWizardStatusPage::IdOf(IUnknown* identity, IQnTransaction* transaction) {
  ULONG id = 0;
  // A shown transaction is found by its object, which saves a call to the service; only an unknown
  // one is asked for its id.
  return m_model->FindIdentity(identity, id) ? id : Id(transaction);
}

void CWizardStatusPage::UpdateTransaction(IUnknown* element) {
  const CComPtr<IUnknown> identity = Identity(element);
  // Asked of the service once a transaction; a shown row holds the answer.
  const CComPtr<IQnTransaction2> transaction = Transaction2(element);
  ULONG id = 0;
  if (m_model->FindIdentity(identity, id)) {
    UpdateRow(m_model->FindRow(id), transaction);
    return;
  }
  AddTransaction(transaction, identity);
  // Held back while filling, so the view does not jump with each row read. Changes queued during
  // the fill are applied with Filling cleared and may scroll.
  if (AutoScrollTransactions && m_model->rowCount() > 0 && !Filling) m_list->scrollToBottom();
}

// The errors-only filter is not applied here: a row once shown stays, whatever its new status. The
// values are read before the model is touched, so a failed call leaves the row as it was.
void CWizardStatusPage::UpdateRow(int row, IQnTransaction2* transaction) {
  const QString mailbox = PropertyText(transaction, u"Mailbox");
  const QString title = Title(transaction);
  const TransactionStatus status = Status(transaction);
  ListChanging();
  m_model->Update(row, mailbox, title, status);
}

void CWizardStatusPage::AddTransaction(IQnTransaction2* transaction, IUnknown* identity) {
  const TransactionStatus status = Status(transaction);
  const ULONG id = Id(transaction);
  // Found by id when the service handed the same transaction as another
  // object.
  if (const int row = m_model->FindRow(id); row >= 0) {
    UpdateRow(row, transaction);
    return;
  }
  // Tested after the lookup, so a shown row is still updated. A transaction left out now comes
  // here again with its next change and gets its row once its status is TSError.
  if (ShowErrorsOnly && status != TSError) return;
  DATE time = 0;
  qn::Check(transaction->get_Time(&time));
  CTransactionListModel::Row row;
  row.id = id;
  row.time = LocalTimeText(time);
  row.mailbox = PropertyText(transaction, u"Mailbox");
  row.title = Title(transaction);
  row.status = status;
  // Lets FindIdentity recognise the object at its next change.
  row.identity = identity;
  ListChanging();
  m_model->Append(std::move(row));
}

// Must be called before a change to the model, since it may have to stop the painting first. A
// change after a quiet period is painted at once; those that follow closely are gathered into one
// later repaint.
void CWizardStatusPage::ListChanging() {
  if (m_repaintHeld) return;
  // Before the first change the timer is not valid, which counts as a period already over. If
  // kRepaintMs were 250, a change 400 ms after the last repaint would be shown at once, and one
  // 100 ms later would hold the painting for the remaining 150 ms.
  const qint64 since = m_sinceRepaint.isValid() ? m_sinceRepaint.elapsed() : kRepaintMs;
  if (since >= kRepaintMs) {
    m_sinceRepaint.start();
    return;
  }
  // Changes stream in: the list is painted again once the period is over,
  // with all of them, instead of once a change. Its scroll bars too: each row
  // added or dropped moves them, and painting them between the service's
  // calls kept each next call waiting.
  m_repaintHeld = true;
  m_list->setUpdatesEnabled(false);
  // With the page as its context, the timer is dropped when the page is destroyed, so the lambda
  // does not run on a dead page.
  QTimer::singleShot(static_cast<int>(kRepaintMs - since), this, [this] {
    m_repaintHeld = false;
    // The period counts from this repaint, so a stream of changes is painted about once a period.
    m_sinceRepaint.start();
    m_list->setUpdatesEnabled(true);
  });
}

HRESULT CWizardStatusPage::OnModifiedTransaction(IQnTransaction* transaction) {
  // Changes are dropped while paused, not kept. After a restart a row catches up with its
  // transaction's next change or with a new fill.
  if (Paused) return S_OK;
  // The step of a handler waiting in a call to the service stays its own.
  const std::u16string operation = Operation;
  SetOperation(IDS_OP_UPDATING_TRANSACTION);
  // A failure is reported once this call has returned (ReportError defers it).
  const HRESULT hr = Handle(this, [&] {
    if (Filling) {
      const CComPtr<IQnTransaction2> changed = Transaction2(transaction);
      // One entry for each id, the latest: a transaction changed three times during the fill costs
      // one update after it, and one changed and then removed leaves only the null.
      m_changedDuringFill[IdOf(Identity(transaction), changed)] = changed;
    } else {
      UpdateTransaction(transaction);
    }
  });
  // Reached after a failure too, since Handle returns the error instead of throwing it.
  Operation = operation;
  return hr;
}

HRESULT CWizardStatusPage::OnRemovedTransaction(IQnTransaction* transaction) {
  if (Paused) return S_OK;
  const std::u16string operation = Operation;
  SetOperation(IDS_OP_REMOVING_TRANSACTION);
  const HRESULT hr = Handle(this, [&] {
    // Looked up before RemoveId, while the row can still give the id without a call to the
    // service.
    const ULONG id = IdOf(Identity(transaction), transaction);
    ListChanging();
    // Done at once even during a fill. Should a later batch bring the transaction back, the null
    // entry makes EndFill remove it again.
    m_model->RemoveId(id);
    // The fill may still come to it.
    if (Filling) m_changedDuringFill[id] = nullptr;
  });
  Operation = operation;
  return hr;
}

CComPtr<IQnTransaction2> CWizardStatusPage::GetRowTransaction(int row) {
  // An empty result, for a row out of range or a transaction the manager no longer has, is no
  // error; callers must test for it.
  if (row < 0 || row >= m_model->rowCount()) return {};
  CComPtr<IQnTransaction> transaction;
  qn::Check(Manager()->get_Transaction(m_model->RowId(row), &transaction));
  if (!transaction) return {};
  return Transaction2(transaction);
}

void CWizardStatusPage::UpdateControls() {
  bool details = false;
  const QModelIndexList selected = m_list->selectionModel()->selectedRows();
  if (selected.size() == 1) {
    if (const CComPtr<IQnTransaction2> transaction = GetRowTransaction(selected.front().row())) {
      CComBSTR text;
      qn::Check(transaction->get_Text(&text));
      // Matches what OnDetails can show: the text, or the error code when there is none. The
      // status is asked only when the text is empty.
      details = text.Length() > 0 || Status(transaction) == TSError;
    }
  }
  m_details->setEnabled(details);
  UpdateButtons(false);
}

void CWizardStatusPage::OnActive() {
  ExchangeData(true);
  // The click has already flipped the box, so the earlier state is the opposite of the one just
  // read: a box now checked gives Active 1 and before 0.
  const int before = Active ? 0 : 1;
  // Not under Handle, which would report at once: the box goes back to its old state first, and
  // then the error is shown.
  const HRESULT hr = qn::ComGuard([&] {
    if (Active) {
      SwitchOn();
    } else if (TheApp().Services().prompter->Prompt(
                   {this, IDS_STOP_SERVICE_WARNING, qn::LoadModuleString(IDS_PRODUCT_NAME),
                    qn::LoadModuleString(IDS_STOP_SERVICE_WARNING), MB_OKCANCEL | MB_ICONINFORMATION}) == IDOK) {
      CWaitCursor wait;
      SetOperation(IDS_OP_DEACTIVATING_SERVICE);
      qn::Check(Control()->put_Active(VARIANT_FALSE));
    } else {
      // The user kept the service running, so the box is checked again below.
      Active = 1;
    }
    ExchangeData(false);
  });
  if (FAILED(hr)) {
    Active = before;
    ExchangeData(false);
    ReportError(this, hr);
  }
  // Runs after a failure too, since the apply inside SwitchOn may have brought a new connection
  // before something else failed.
  qn::ComGuard([&] { FollowConnection(); });
}

void CWizardStatusPage::FollowConnection() {
  // Does nothing when the page observes nothing or already observes the current connection.
  if (Settings == nullptr || !Settings->Connection || !m_controlObservation.IsObserving() ||
      m_controlObservation.Object() == Settings->Connection.p)
    return;
  // The old connection's service has gone: ending its observations may fail.
  const bool transactions = m_managerObservation.IsObserving();
  qn::ComGuard([&] { UnobserveTransactions(); });
  qn::ComGuard([&] { UninstallControlObserver(); });
  InstallControlObserver();
  if (transactions) ObserveTransactions();
}

void CWizardStatusPage::SwitchOn() {
  // Asked before anything changes: Cancel leaves the service as it is.
  if (TheApp().Services().prompter->Prompt({this, IDS_START_SERVICE_WARNING, qn::LoadModuleString(IDS_PRODUCT_NAME),
                                            qn::LoadModuleString(IDS_START_SERVICE_WARNING),
                                            MB_OKCANCEL | MB_ICONINFORMATION}) != IDOK) {
    // Reads the real state back into Active; OnActive then puts the box right.
    ShowServiceState();
    return;
  }
  // Every shown tab applies first; one that fails has reported itself and
  // processing stays as it was.
  if (Sheet() == nullptr) AtlThrow(E_UNEXPECTED);
  if (!Sheet()->OnApplyNow()) {
    ShowServiceState();
    return;
  }
  CWaitCursor wait;
  // The control takes the modes only while it is off.
  SetOperation(IDS_OP_DEACTIVATING_SERVICE);
  VARIANT_BOOL active = VARIANT_FALSE;
  // Asked only now, since the apply above may have changed the state.
  qn::Check(Control()->get_Active(&active));
  if (active == VARIANT_TRUE) qn::Check(Control()->put_Active(VARIANT_FALSE));
  SetOperation(IDS_OP_CONFIGURING_BACKGROUND);
  qn::Check(Control()->put_ContinuousMode(VARIANT_TRUE));
  qn::Check(Control()->put_AnalysisMode(VARIANT_FALSE));
  // Comes last: when a mode is refused, this line is not reached and processing stays off.
  qn::Check(Control()->put_Active(VARIANT_TRUE));
}

void CWizardStatusPage::OnClear() {
  if (TheApp().Services().prompter->Prompt(
          {this, IDS_CLEAR_TRANSACTIONS_QUESTION, qn::LoadModuleString(IDS_PRODUCT_NAME),
           qn::LoadModuleString(IDS_CLEAR_TRANSACTIONS_QUESTION), MB_OKCANCEL | MB_ICONQUESTION}) != IDOK)
    return;
  CWaitCursor wait;
  Handle(this, [&] {
    // The clear's removals are not wanted: the rows all go below.
    SetOperation(IDS_OP_UNINSTALLING_TRANSACTION_ADVISE);
    UnobserveTransactions();
    SetOperation(IDS_OP_CLEARING_TRANSACTIONS);
    CComQIPtr<IQnTransactionManager2> manager(Manager());
    // The query leaves a null pointer when the manager does not offer the second interface.
    if (!manager) AtlThrow(E_NOINTERFACE);
    qn::Check(manager->Clear());
    SetOperation(IDS_OP_INIT_TRANSACTION_LIST);
    // A fill under way read the transactions cleared.
    m_fill.Release();
    // A step still posted finds m_fill empty and returns without EndFill, so the filling state has
    // to be ended here.
    Filling = false;
    m_changedDuringFill.clear();
    m_model->RemoveAll();
    SetOperation(IDS_OP_INSTALLING_TRANSACTION_ADVISE);
    // Observed again only once the list is empty, so the first new notification meets a clean
    // model.
    ObserveTransactions();
  });
}

void CWizardStatusPage::OnDetails() {
  SetOperation(IDS_OP_SHOWING_TRANSACTION);
  Handle(this, [&] {
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    if (selected.size() != 1) return;
    const CComPtr<IQnTransaction2> transaction = GetRowTransaction(selected.front().row());
    if (!transaction) return;
    CComBSTR text;
    qn::Check(transaction->get_Text(&text));
    // The transaction's own text goes before the error code; the code is shown only when there is
    // no text.
    if (text.Length() > 0) {
      TheApp().Services().prompter->Prompt(
          {this, 0, qn::LoadModuleString(IDS_PRODUCT_NAME), std::u16string(text.View()), MB_OK | MB_ICONINFORMATION});
      return;
    }
    CComVariant code;
    qn::Check(transaction->get_Property(CComBSTR(u"HRESULT"), &code));
    // Stays 0, S_OK, when the transaction carries no such property.
    LONG hr = 0;
    if (code.vt != VT_EMPTY && code.vt != VT_NULL) {
      // A signed LONG holds a failing HRESULT as a negative number: E_FAIL is -2147467259.
      qn::Check(code.ChangeType(VT_I4));
      hr = code.lVal;
    }
    ReportErrorText(hr, this, Title(transaction).toStdU16String());
  });
}

void CWizardStatusPage::OnShowErrorsOnly() {
  SetOperation(IDS_OP_SWITCHING_ERRORS_ONLY);
  ExchangeData(true);
  // Stored before the list is rebuilt, so the choice is kept even when the service fails below.
  WriteAppFlag(u"ShowErrorsOnly", ShowErrorsOnly != 0);
  Handle(this, [&] {
    SetOperation(IDS_OP_UNINSTALLING_TRANSACTION_ADVISE);
    UnobserveTransactions();
    m_fill.Release();
    m_changedDuringFill.clear();
    // The rows filtered out are not in the model, so a switch of the filter has to read the list
    // again from the service.
    m_model->RemoveAll();
    SetOperation(IDS_OP_INSTALLING_TRANSACTION_ADVISE);
    ObserveTransactions();
    SetOperation(IDS_OP_INIT_TRANSACTION_LIST);
    FillTransactionList();
  });
}

void CWizardStatusPage::OnAutoScroll() {
  SetOperation(IDS_OP_SWITCHING_AUTO_SCROLL);
  // Takes effect with the next row added; the list does not move now.
  ExchangeData(true);
  WriteAppFlag(u"AutoScrollTransactions", AutoScrollTransactions != 0);
}

void CWizardStatusPage::OnPause() {
  CWaitCursor wait;
  // Only the flag changes. The observation stays, its notifications return early, and a fill under
  // way goes on.
  Paused = !Paused;
  m_pause->setText(QString::fromStdU16String(qn::LoadModuleString(Paused ? IDS_RESTART : IDS_PAUSE)));
}

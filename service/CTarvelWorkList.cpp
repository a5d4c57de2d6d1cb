/*
 * Reads the mailboxes of the organisation's servers into a sorted list and deals them out to the
 * workers. Build walks groups, subgroups and servers, and ScanServer and ScanMailboxTable fill a
 * local list that no other thread sees, so the slow directory and table calls run without the
 * lock. Replace then swaps it in, and after that Build sets up the progress. Workers take items
 * from GetNextWorkItem and report back through CountHandled, and the round number carried by each
 * item ties the two together. Replace, Empty and a wrapped cursor each raise that number, which
 * cuts off late reports.
 */
#include "CTarvelWorkList.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "CMTLockScope.h"
#include "ControlRows.h"
#include "EdkMdb.h"
#include "MapiTags.h"
#include "MapiX.h"
#include "MsFormat.h"
#include "QnTarvResource.h"
#include "SelectionKey.h"
#include "ServiceRoutines.h"
#include "StoreText.h"
#include "StringTable.h"

using qn::service::CreateRunningObject;
using qn::service::CurrentFailure;
using qn::service::ForEachItem;
using qn::service::NewSessionStore;
using qn::service::SetTransactionError;
using qn::service::StartTransaction;

namespace {

// The most rows asked for at once. It changes the number of calls but not the result: 45 rows
// could come as 20, 20 and 5, and then an empty batch ends the scan.
constexpr LONG kRowsPerBatch = 20;

// MAPI allocates the row set and the property array of each row separately; FreeProws releases
// them all, which a plain delete would not.
struct RowSetDeleter {
  void operator()(SRowSet* rows) const { FreeProws(rows); }
};
using RowSetPtr = std::unique_ptr<SRowSet, RowSetDeleter>;

// A text column of a row; empty when the row has no value for it.
std::u16string ColumnText(const SRow& row, ULONG index, ULONG tag) {
  // MAPI returns a column without a value under a tag of type PT_ERROR, so the tag must match
  // before the union is read as a string pointer.
  if (index >= row.cValues || row.lpProps[index].ulPropTag != tag || !row.lpProps[index].Value.lpszW) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(row.lpProps[index].Value.lpszW));
}

// A null BSTR is a valid empty string. The length comes from the BSTR itself, so embedded nulls
// are kept.
std::u16string BstrText(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

}  // namespace

void CTarvelWorkList::Build(ITarvelControl* control) {
  const CComPtr<IQnTransaction2> activating = StartTransaction(control, IDS_ACTIVATING_SERVICE);
  qn::Check(activating->put_Status(TSPending));
  try {
    const CComPtr<IFennickMailStore> store = NewSessionStore(control);
    CComPtr<IUnknown> mapiStore;
    qn::Check(store->get_MAPIObject(&mapiStore));
    // A call can succeed and still hand back nothing. The null is turned into an error here,
    // before the pointer is used.
    if (!mapiStore) qn::Check(E_POINTER);
    CComPtr<IExchangeManageStore> manageStore;
    qn::Check(mapiStore->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manageStore)));

    // Built on its own and put in place whole: nothing of an earlier build,
    // nor of one that failed half-way, is left in it.
    Entries entries;
    const CComPtr<IFennickExchangeServices> services =
        CreateRunningObject<IFennickExchangeServices>(CLSID_ExchangeServices);
    if (!services) qn::Check(E_POINTER);
    CComPtr<IFennickExchangeOrganization> organisation;
    qn::Check(services->get_Organization(&organisation));
    if (!organisation) qn::Check(E_POINTER);
    CComPtr<IFennickExchangeGroupList> groups;
    qn::Check(organisation->get_Groups(&groups));
    ULONG count = 0;
    ForEachItem<IFennickExchangeGroup>(groups.p, [&](IFennickExchangeGroup* group) {
      CComPtr<IFennickExchangeGroupList> subGroups;
      qn::Check(group->get_SubGroups(&subGroups));
      ForEachItem<IFennickExchangeSubGroup>(subGroups.p, [&](IFennickExchangeSubGroup* subGroup) {
        CComPtr<IFennickExchangeServerList> servers;
        qn::Check(subGroup->get_Servers(&servers));
        ForEachItem<IFennickExchangeServer>(servers.p, [&](IFennickExchangeServer* server) {
          CComBSTR name, dn;
          qn::Check(server->get_Name(&name));
          qn::Check(server->get_LegacyDN(&dn));
          // A failure to read the name or the DN raises outside ScanServer's own catch, unlike a
          // failure to read the server's mailbox table, which stays with that server.
          ScanServer(control, entries, manageStore, name, dn, count);
        });
      });
    });

    ULONG extra = 0;
    VARIANT_BOOL myMailbox = VARIANT_FALSE;
    qn::Check(control->get_MyMailboxSelectedForProcessing(&myMailbox));
    if (myMailbox == VARIANT_TRUE) {
      // The empty key sorts before any server name, so this entry stands first in the list, and
      // the public folders below join it after the own mailbox.
      EntryOf(entries, {}).items.push_back({WorkItem::Kind::OwnMailbox, {}, {}});
      ++extra;
    }
    ProcessingStatus publicFolders = PSNotChecked;
    qn::Check(control->get_PublicFoldersSelectedForProcessing(&publicFolders));
    // Any status other than PSNotChecked adds the one item, so a partial selection counts too.
    if (publicFolders != PSNotChecked) {
      EntryOf(entries, {}).items.push_back({WorkItem::Kind::PublicFolders, {}, {}});
      ++extra;
    }
    Replace(std::move(entries));

    CComPtr<ITarvelProgress> progress;
    qn::Check(control->get_Progress(&progress));
    {
      CMTLockScope scope(m_lock);
      // The extra 1 is the build step, which is already done when the position starts at 1. With
      // 40 mailboxes, the own mailbox and the public folders the maximum is 43, and 42 handled
      // items take the position from 1 to 43.
      qn::Check(progress->put_Max(count + extra + 1));
      qn::Check(progress->put_Mailboxes(0));
      qn::Check(progress->put_Position(1));
      // Kept after the three values are set, so CountHandled, which does nothing without a
      // progress, cannot bump one that is half set up.
      m_progress = progress;
    }
    qn::Check(activating->put_Status(TSComplete));
  } catch (...) {
    const HRESULT hr = CurrentFailure();
    // The inner try keeps a failure to mark the row from taking the place of the build's own
    // error, which the throw below sends on.
    try {
      SetTransactionError(activating, hr);
    } catch (...) {
    }
    throw;
  }
}

// Rows added before a failure stay in the list. ScanMailboxTable raises count together with each
// added item, so the progress maximum still fits a server that was read only in part.
void CTarvelWorkList::ScanServer(ITarvelControl* control, Entries& entries, IExchangeManageStore* manageStore,
                                 BSTR serverName, BSTR serverDN, ULONG& count) {
  const CComPtr<IQnTransaction2> scanning = StartTransaction(control, IDS_SCANNING_MAILBOX_LIST);
  qn::Check(scanning->put_Title(CComBSTR(
      std::u16string_view(qn::MsFormat(qn::LoadModuleString(IDS_SCANNING_MAILBOX_LIST), BstrText(serverName))))));
  qn::Check(scanning->put_Status(TSPending));
  try {
    CComPtr<ITarvelServerList> servers;
    qn::Check(control->get_Servers(&servers));
    CComPtr<ITarvelServer> selection;
    qn::Check(servers->get_Item(serverName, &selection));
    // This default decides for a server that get_Item answers with success and a null pointer; a
    // failure code goes to the catch instead.
    ProcessingStatus status = PSChecked;
    if (selection) qn::Check(selection->get_SelectedForProcessing(&status));
    if (status != PSNotChecked) {
      std::string dn = qn::store::Utf16ToAnsi(BstrText(serverDN));
      CComPtr<IMAPITable> table;
      // The server's name goes in as a narrow string, while MAPI_UNICODE asks for wide text in the
      // table's columns, as the _W tags in ScanMailboxTable need.
      qn::Check(manageStore->GetMailboxTable(dn.data(), &table, MAPI_UNICODE));
      if (!table) qn::Check(E_POINTER);
      WorkListEntry key;
      key.server = qn::FoldSelectionKey(BstrText(serverName));
      // The private store's name is the server's DN with a fixed tail: a DN ending in /cn=EX1
      // gives a key ending in /cn=ex1/cn=microsoft private mdb.
      key.store = qn::FoldSelectionKey(BstrText(serverDN) + u"/cn=Microsoft Private MDB");
      ScanMailboxTable(entries, key, table, count);
    }
    qn::Check(scanning->put_Status(TSComplete));
  } catch (...) {
    const HRESULT hr = CurrentFailure();
    try {
      SetTransactionError(scanning, hr);
      CComPtr<ITVStatistics> statistics;
      qn::Check(control->get_Statistics(&statistics));
      qn::Check(statistics->BumpErrors(1));
    } catch (...) {
    }
  }
}

// The list is emptied once the row is pending, so a failure to start the row leaves the list as it
// was.
void CTarvelWorkList::Clear(ITarvelControl* control) {
  const CComPtr<IQnTransaction2> deactivating = StartTransaction(control, IDS_DEACTIVATING_SERVICE);
  qn::Check(deactivating->put_Status(TSPending));
  Empty();
  qn::Check(deactivating->put_Status(TSComplete));
}

// Needs entries sorted by server, and keeps them so: with ex1 and ex3 present, ex2 is inserted
// before ex3. The returned reference holds only until the next insertion, which may move the
// entries.
CTarvelWorkList::WorkListEntry& CTarvelWorkList::EntryOf(Entries& entries, const WorkListEntry& key) {
  const auto place =
      std::lower_bound(entries.begin(), entries.end(), key.server,
                       [](const WorkListEntry& entry, const std::u16string& server) { return entry.server < server; });
  if (place != entries.end() && place->server == key.server) return *place;
  return *entries.insert(place, WorkListEntry{key.server, key.store, {}});
}

void CTarvelWorkList::ScanMailboxTable(Entries& entries, const WorkListEntry& key, IMAPITable* table, ULONG& count) {
  // The order of the tags fixes the column indexes used below: 0 for the display name, 1 for the
  // address.
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
  // TBL_BATCH lets the provider put the work off, so an error in the columns or the sort order may
  // surface only at QueryRows.
  qn::Check(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), TBL_BATCH));
  SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_DISPLAY_NAME_W, TABLE_SORT_ASCEND}}};
  qn::Check(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&order), TBL_BATCH));
  for (;;) {
    LPSRowSet fetched = nullptr;
    qn::Check(table->QueryRows(kRowsPerBatch, 0, &fetched));
    const RowSetPtr rows(fetched);
    if (!rows || rows->cRows == 0) return;
    for (ULONG r = 0; r < rows->cRows; ++r) {
      const std::u16string displayName = ColumnText(rows->aRow[r], 0, PR_DISPLAY_NAME_W);
      // Skipped before EntryOf is called, so a server with nothing but system mailboxes gets no
      // entry.
      if (IsSystemMailbox(key.server, displayName)) continue;
      EntryOf(entries, key)
          .items.push_back({WorkItem::Kind::ServerMailbox, qn::FoldSelectionKey(displayName),
                            ColumnText(rows->aRow[r], 1, PR_EMAIL_ADDRESS_W)});
      ++count;
    }
  }
}

// Compares just the start of the name: for server ex1 the third prefix is "SMTP (ex1", which
// matches "SMTP (ex1-{id})". A name shorter than a prefix cannot match it.
bool CTarvelWorkList::IsSystemMailbox(std::u16string_view serverName, std::u16string_view displayName) {
  const std::array<std::u16string, 3> prefixes = {u"System Attendant", u"SystemMailbox{",
                                                  qn::MsFormat(u"SMTP (%s", std::u16string(serverName))};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::u16string& prefix) {
    return displayName.size() >= prefix.size() && qn::SelectionKeysEqual(displayName.substr(0, prefix.size()), prefix);
  });
}

void CTarvelWorkList::Replace(Entries entries) {
  CMTLockScope scope(m_lock);
  // The old entries end up in the parameter, which outlives the lock scope, so freeing a long list
  // does not hold up the workers.
  m_entries.swap(entries);
  m_cursorEntry = 0;
  m_cursorItem = 0;
  m_wrapped = false;
  m_processedThisRound = false;
  ++m_round;
}

// The cursor moves on under the lock before the item is returned, so no two workers get the same
// position. With three items in continuous mode, the third call still carries the old round and
// sets m_wrapped, and the fourth returns the first item with the round raised by one.
std::optional<CTarvelWorkList::NextWorkItem> CTarvelWorkList::GetNextWorkItem(bool continuous) {
  CMTLockScope scope(m_lock);
  // Empty entries are passed over (a build adds none).
  while (m_cursorEntry < m_entries.size() && m_cursorItem >= m_entries[m_cursorEntry].items.size()) {
    ++m_cursorEntry;
    m_cursorItem = 0;
  }
  // Reached by an exhausted one-off list and by an empty list in either mode.
  if (m_cursorEntry >= m_entries.size()) return std::nullopt;
  const WorkListEntry& entry = m_entries[m_cursorEntry];
  // A copy, so the worker can go on with it after the list is replaced or emptied.
  NextWorkItem next{entry.server, entry.store, entry.items[m_cursorItem], false, 0};
  if (m_wrapped) {
    m_wrapped = false;
    // MarkProcessed writes this flag without the lock. Reading and clearing in one atomic step
    // keeps a mark set in between from being lost.
    next.afterIdleRound = !m_processedThisRound.exchange(false);
    // Items of the last round still at work count no more.
    ++m_round;
    if (m_progress) {
      // The results are not checked, so a failing progress does not keep the item from the worker.
      m_progress->put_Mailboxes(0);
      m_progress->put_Position(1);
    }
  }
  next.round = m_round;
  if (++m_cursorItem < entry.items.size()) return next;
  m_cursorItem = 0;
  if (++m_cursorEntry < m_entries.size()) return next;
  // The mode matters only in the call that hands out the last item; a change earlier in the round
  // takes effect here.
  if (continuous) {
    m_cursorEntry = 0;
    m_wrapped = true;
  }
  return next;
}

void CTarvelWorkList::CountHandled(ULONG round, bool mailbox) {
  CMTLockScope scope(m_lock);
  if (round != m_round || !m_progress) return;
  qn::Check(m_progress->BumpPosition(1));
  if (mailbox) qn::Check(m_progress->BumpMailboxes(1));
}

// The count stops at limit + 1, which is enough to show that the limit is passed: with limit 2 and
// five selected items the result is 3.
DWORD CTarvelWorkList::CountSelected(DWORD limit, const SelectedItem& selected) {
  CMTLockScope scope(m_lock);
  DWORD count = 0;
  for (const WorkListEntry& entry : m_entries) {
    for (const WorkItem& item : entry.items) {
      if (count > limit) break;
      if (selected(entry, item)) ++count;
    }
  }
  return count;
}

void CTarvelWorkList::Empty() {
  CComPtr<ITarvelProgress> progress;  // let go after the lock
  CMTLockScope scope(m_lock);
  m_entries.clear();
  m_cursorEntry = 0;
  m_cursorItem = 0;
  ++m_round;
  // Moves the reference without a release. The local was declared before the lock scope and is
  // destroyed after it, so the final release runs outside the lock.
  progress.Attach(m_progress.Detach());
}

// The work list of a run: every non-system mailbox of every server of the
// organisation that the selection does not switch off, with the service
// account's own mailbox and the public folders when they are selected. The
// engine's questions decide later which of them are really processed.
#include <algorithm>
#include <array>
#include <memory>

#include "CMTLockScope.h"
#include "CTarvelControl.h"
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

namespace {

constexpr LONG kRowsPerBatch = 20;

struct RowSetDeleter {
  void operator()(SRowSet* rows) const { FreeProws(rows); }
};
using RowSetPtr = std::unique_ptr<SRowSet, RowSetDeleter>;

std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// A text column of a row; empty when the row has no value for it.
std::u16string ColumnText(const SRow& row, ULONG index, ULONG tag) {
  if (index >= row.cValues || row.lpProps[index].ulPropTag != tag || !row.lpProps[index].Value.lpszW) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(row.lpProps[index].Value.lpszW));
}

}  // namespace

void CTarvelControl::BuildWorkList() {
  const CComPtr<IQnTransaction2> activating = StartTransaction(IDS_ACTIVATING_SERVICE);
  qn::Check(activating->put_Status(TSPending));
  try {
    const CComPtr<IFennickMailStore> store = NewSessionStore();
    CComPtr<IUnknown> mapiStore;
    qn::Check(store->get_MAPIObject(&mapiStore));
    if (!mapiStore) qn::Check(E_POINTER);
    CComPtr<IExchangeManageStore> manageStore;
    qn::Check(mapiStore->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manageStore)));

    CMTLockScope scope(m_workListLock);
    // A build always starts afresh, also after one that failed half-way.
    EmptyWorkList();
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
          // Held already; taken again for the lock check, which does not see into the lambda.
          CMTLockScope again(m_workListLock);
          ScanServer(manageStore, name, dn, count);
        });
      });
    });

    ULONG extra = 0;
    VARIANT_BOOL ownMailbox = VARIANT_FALSE;
    ProcessingStatus publicFolders = PSNotChecked;
    qn::Check(get_MyMailboxSelectedForProcessing(&ownMailbox));
    qn::Check(get_PublicFoldersSelectedForProcessing(&publicFolders));
    if (ownMailbox == VARIANT_TRUE) {
      EntryOf({}).items.push_back({WorkItem::Kind::OwnMailbox, {}, {}});
      ++extra;
    }
    if (publicFolders != PSNotChecked) {
      EntryOf({}).items.push_back({WorkItem::Kind::PublicFolders, {}, {}});
      ++extra;
    }
    m_cursorEntry = 0;
    m_cursorItem = 0;
    m_wrapped = false;
    m_processedThisRound = false;

    qn::Check(m_progress->put_Max(count + extra + 1));
    qn::Check(m_progress->put_Mailboxes(0));
    qn::Check(m_progress->put_Position(1));
    qn::Check(activating->put_Status(TSComplete));
  } catch (...) {
    const HRESULT hr = CurrentFailure();
    try {
      SetTransactionError(activating, hr);
    } catch (...) {
    }
    throw;
  }
}

// A server unchecked in the selection is skipped; one without an entry is
// scanned. A failed scan is recorded and counted, and the build goes on.
void CTarvelControl::ScanServer(IExchangeManageStore* manageStore, BSTR serverName, BSTR serverDN, ULONG& count) {
  const CComPtr<IQnTransaction2> scanning = StartTransaction(IDS_SCANNING_MAILBOX_LIST);
  qn::Check(scanning->put_Title(CComBSTR(
      std::u16string_view(qn::MsFormat(qn::LoadModuleString(IDS_SCANNING_MAILBOX_LIST), TextOf(serverName))))));
  qn::Check(scanning->put_Status(TSPending));
  try {
    CComPtr<ITarvelServer> selection;
    qn::Check(m_servers->get_Item(serverName, &selection));
    ProcessingStatus status = PSChecked;
    if (selection) qn::Check(selection->get_SelectedForProcessing(&status));
    if (status != PSNotChecked) {
      std::string dn = qn::store::Utf16ToAnsi(TextOf(serverDN));
      CComPtr<IMAPITable> table;
      qn::Check(manageStore->GetMailboxTable(dn.data(), &table, MAPI_UNICODE));
      if (!table) qn::Check(E_POINTER);
      WorkListEntry key;
      key.server = qn::FoldSelectionKey(TextOf(serverName));
      key.store = qn::FoldSelectionKey(TextOf(serverDN) + u"/cn=Microsoft Private MDB");
      ScanMailboxTable(key, table, count);
    }
    qn::Check(scanning->put_Status(TSComplete));
  } catch (...) {
    const HRESULT hr = CurrentFailure();
    try {
      SetTransactionError(scanning, hr);
      qn::Check(ModeStatistics()->BumpErrors(1));
    } catch (...) {
    }
  }
}

void CTarvelControl::ScanMailboxTable(const WorkListEntry& key, IMAPITable* table, ULONG& count) {
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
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
      if (IsSystemMailbox(key.server, displayName)) continue;
      EntryOf(key).items.push_back({WorkItem::Kind::ServerMailbox, qn::FoldSelectionKey(displayName),
                                    ColumnText(rows->aRow[r], 1, PR_EMAIL_ADDRESS_W)});
      ++count;
    }
  }
}

bool CTarvelControl::IsSystemMailbox(std::u16string_view serverName, std::u16string_view displayName) {
  const std::array<std::u16string, 3> prefixes = {u"System Attendant", u"SystemMailbox{",
                                                  qn::MsFormat(u"SMTP (%s", std::u16string(serverName))};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::u16string& prefix) {
    return displayName.size() >= prefix.size() && qn::SelectionKeysEqual(displayName.substr(0, prefix.size()), prefix);
  });
}

// The entry of the key's server, made in its place in the order when there is
// none yet; servers equal after lower-casing share the first one's entry.
CTarvelControl::WorkListEntry& CTarvelControl::EntryOf(const WorkListEntry& key) {
  const auto place =
      std::lower_bound(m_workList.begin(), m_workList.end(), key.server,
                       [](const WorkListEntry& entry, const std::u16string& server) { return entry.server < server; });
  if (place != m_workList.end() && place->server == key.server) return *place;
  return *m_workList.insert(place, WorkListEntry{key.server, key.store, {}});
}

std::optional<CTarvelControl::NextWorkItem> CTarvelControl::GetNextWorkItem() {
  CMTLockScope scope(m_workListLock);
  // Empty entries are passed over (a build adds none).
  while (m_cursorEntry < m_workList.size() && m_cursorItem >= m_workList[m_cursorEntry].items.size()) {
    ++m_cursorEntry;
    m_cursorItem = 0;
  }
  if (m_cursorEntry >= m_workList.size()) return std::nullopt;
  const WorkListEntry& entry = m_workList[m_cursorEntry];
  NextWorkItem next{entry.server, entry.store, entry.items[m_cursorItem], false};
  if (m_wrapped) {
    m_wrapped = false;
    next.afterIdleRound = !m_processedThisRound.exchange(false);
  }
  if (++m_cursorItem < entry.items.size()) return next;
  m_cursorItem = 0;
  if (++m_cursorEntry < m_workList.size()) return next;
  VARIANT_BOOL continuous = VARIANT_FALSE;
  qn::Check(get_ContinuousMode(&continuous));
  if (continuous == VARIANT_TRUE) {
    m_cursorEntry = 0;
    m_wrapped = true;
  }
  return next;
}

void CTarvelControl::ClearWorkList() {
  const CComPtr<IQnTransaction2> deactivating = StartTransaction(IDS_DEACTIVATING_SERVICE);
  qn::Check(deactivating->put_Status(TSPending));
  CMTLockScope scope(m_workListLock);
  EmptyWorkList();
  qn::Check(deactivating->put_Status(TSComplete));
}

void CTarvelControl::EmptyWorkList() {
  CMTLockScope scope(m_workListLock);
  m_workList.clear();
  m_cursorEntry = 0;
  m_cursorItem = 0;
}

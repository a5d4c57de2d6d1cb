// The build of a run's work list: every non-system mailbox of every server of
// the organisation that the selection does not switch off, with the service
// account's own mailbox and the public folders when they are selected. The
// engine's questions decide later which of them are really processed.
#include <utility>

#include "CTarvelControl.h"
#include "EdkMdb.h"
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

std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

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

    // Built on its own and put in place whole: nothing of an earlier build,
    // nor of one that failed half-way, is left in it.
    CTarvelWorkList::Entries entries;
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
          ScanServer(entries, manageStore, name, dn, count);
        });
      });
    });

    ULONG extra = 0;
    if (m_settings.MyMailboxSelected()) {
      CTarvelWorkList::EntryOf(entries, {}).items.push_back({WorkItem::Kind::OwnMailbox, {}, {}});
      ++extra;
    }
    if (m_settings.PublicFoldersSelected() != PSNotChecked) {
      CTarvelWorkList::EntryOf(entries, {}).items.push_back({WorkItem::Kind::PublicFolders, {}, {}});
      ++extra;
    }
    m_workList.Replace(std::move(entries));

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
void CTarvelControl::ScanServer(CTarvelWorkList::Entries& entries, IExchangeManageStore* manageStore, BSTR serverName,
                                BSTR serverDN, ULONG& count) {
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
      CTarvelWorkList::ScanMailboxTable(entries, key, table, count);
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

void CTarvelControl::ClearWorkList() {
  const CComPtr<IQnTransaction2> deactivating = StartTransaction(IDS_DEACTIVATING_SERVICE);
  qn::Check(deactivating->put_Status(TSPending));
  m_workList.Empty();
  qn::Check(deactivating->put_Status(TSComplete));
}

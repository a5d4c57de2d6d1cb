/*
 * Reads servers, mailboxes and folders through the processors that the service's context factory
 * hands out. A processor does not return its results: it tells them to a sink while Process runs,
 * so Walk advises a CProcessorItems, runs the processor and takes the items collected. The public
 * methods then query each item for the interface they need and copy names and IDs into plain
 * structures. Finding a mailbox's folders goes from the organisation to its servers, then to their
 * mailbox stores, and ends in the recursive AddFolderTree. A failed call anywhere raises a
 * CtlFailure that names the reading under way.
 */
#include "OrganisationWalk.h"

#include <mutex>

#include "CollectionItems.h"
#include "CtlFailure.h"
#include "MapiTags.h"
#include "WideString.h"

namespace qn::ctl {

namespace {

// Keeps what a processor tells while its Process call is pending; the calls
// come in on the remoting threads.
class CProcessorItems : public CComObjectRootEx<CComMultiThreadModel>,
                        public IExchangeOrganizationProcessorAdvise,
                        public IExchangeServerProcessorAdvise,
                        public IExchangePublicFolderProcessorAdvise {
 public:
  DECLARE_NOT_AGGREGATABLE(CProcessorItems)
  BEGIN_COM_MAP(CProcessorItems)
    COM_INTERFACE_ENTRY(IExchangeOrganizationProcessorAdvise)
    COM_INTERFACE_ENTRY(IExchangeServerProcessorAdvise)
    COM_INTERFACE_ENTRY(IExchangePublicFolderProcessorAdvise)
  END_COM_MAP()

  STDMETHODIMP OnStart(ULONG) override { return S_OK; }
  STDMETHODIMP OnEventA(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnEventB(ULONG, LONG) override { return S_OK; }
  // The CComPtr takes a reference of its own, so the item outlives this call and can be used after
  // the walk.
  STDMETHODIMP OnItem(ULONG, IUnknown* item) override {
    std::scoped_lock lock(m_lock);
    m_items.emplace_back(item);
    return S_OK;
  }
  STDMETHODIMP OnEventC(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnFinish(ULONG) override { return S_OK; }
  STDMETHODIMP OnError(ULONG, HRESULT hr, LPCWSTR detail) override { return Note(hr, detail); }
  // An error on a single item is kept like one of the whole walk, so it too makes the walk fail.
  STDMETHODIMP OnItemError(ULONG, HRESULT hr, LPCWSTR detail) override { return Note(hr, detail); }
  STDMETHODIMP OnEventD(ULONG, LONG) override { return S_OK; }

  // Moves the list out, so it is meant to be called once, after the walk has ended.
  std::vector<CComPtr<IUnknown>> TakeItems() {
    std::scoped_lock lock(m_lock);
    return std::move(m_items);
  }
  // The first error told, raised as the failure of `step`.
  void RaiseError(const std::string& step) {
    std::scoped_lock lock(m_lock);
    if (FAILED(m_error)) throw CtlFailure(step, m_error, m_detail);
  }

 private:
  // Keeps the first error with its detail and ignores later ones. A success code told as an error
  // becomes E_FAIL, since RaiseError tests with FAILED and would miss it otherwise. The answer is
  // S_OK, so the sink itself never reports a failure to the processor.
  HRESULT Note(HRESULT hr, LPCWSTR detail) {
    std::scoped_lock lock(m_lock);
    if (SUCCEEDED(m_error)) {
      m_error = FAILED(hr) ? hr : E_FAIL;
      if (detail) m_detail = qn::ToUtf8(detail);
    }
    return S_OK;
  }

  std::mutex m_lock;
  std::vector<CComPtr<IUnknown>> m_items;
  HRESULT m_error = S_OK;
  std::string m_detail;
};

// Advises a fresh sink, walks, unadvises; the items told.
template <class Processor>
std::vector<CComPtr<IUnknown>> Walk(Processor* processor, const std::string& step) {
  CComObject<CProcessorItems>* object = nullptr;
  Step(CComObject<CProcessorItems>::CreateInstance(&object), step);
  // CreateInstance hands back an object with a reference count of zero; this pointer takes the
  // first reference and frees the sink on every way out.
  CComPtr<CComObject<CProcessorItems>> sink(object);
  ULONG cookie = 0;
  Step(processor->Advise(sink, &cookie), step);
  // The result is held back until Unadvise has run, so the sink is detached after a failed walk as
  // well.
  const HRESULT hr = processor->Process();
  processor->Unadvise(cookie);
  Step(hr, step);
  // Process can succeed although the sink was told of an error, so both are checked. Either one
  // discards the items already collected.
  sink->RaiseError(step);
  return sink->TakeItems();
}

std::u16string Text(const CComBSTR& text) { return text ? std::u16string(text.View()) : std::u16string(); }

// Adds a folder before its subfolders, depth first. The top folder gets an empty path, which keeps
// its name out of the paths below it: a mailbox's root gives "", its child "Inbox", and that one's
// child "Inbox\Old".
void AddFolderTree(IFennickMailFolder* folder, std::vector<OrganisationFolder>& out, const std::string& step,
                   const std::u16string& parentPath, bool top) {
  CComBSTR entryId, name;
  Step(folder->get_EntryID(&entryId), step);
  Step(folder->get_DisplayName(&name), step);
  const std::u16string path = top                  ? std::u16string()
                              : parentPath.empty() ? Text(name)
                                                   : parentPath + u"\\" + Text(name);
  out.push_back({Text(entryId), Text(name), path});
  CComPtr<IFennickFolderList> children;
  Step(folder->get_SubFolders(&children), step);
  if (!children) return;
  for (const CComPtr<IFennickMailFolder>& child :
       CollectionItems<IFennickMailFolder>(children.p, IID_IFennickMailFolder, step))
    AddFolderTree(child, out, step, path, false);
}

}  // namespace

// Every walk below gets its processor from this factory, so a service that refuses it fails here,
// before any reading starts.
OrganisationWalk::OrganisationWalk(ITarvelControl* control) {
  Step(control->get_ServiceContextClassFactory(&m_factory), "asking the service for its context factory");
}

// With mailboxes wanted, each server costs a further walk; without them the lists stay empty.
std::vector<OrganisationServer> OrganisationWalk::Servers(bool withMailboxes) const {
  const std::string step = "reading the organisation's servers";
  CComPtr<IExchangeOrganizationProcessor> organisation;
  Step(m_factory->get_ExchangeOrganizationProcessor(&organisation), step);
  std::vector<OrganisationServer> servers;
  for (const CComPtr<IUnknown>& item : Walk(organisation.p, step)) {
    CComPtr<IFennickExchangeServer> server;
    Step(item->QueryInterface(IID_IFennickExchangeServer, reinterpret_cast<void**>(&server)), step);
    CComBSTR name;
    Step(server->get_Name(&name), step);
    OrganisationServer entry{Text(name), {}};
    if (withMailboxes)
      for (const auto& [display, store] : MailboxStores(server)) entry.mailboxes.push_back(display);
    servers.push_back(std::move(entry));
  }
  return servers;
}

std::vector<std::pair<std::u16string, CComPtr<IFennickMailStore>>> OrganisationWalk::MailboxStores(
    IFennickExchangeServer* server) const {
  CComBSTR name;
  Step(server->get_Name(&name), "reading the organisation's servers");
  const std::string step = "reading the mailboxes of " + qn::ToUtf8(Text(name));
  CComPtr<IExchangeServerProcessor> walk;
  Step(m_factory->get_ExchangeServerProcessor(&walk), step);
  Step(walk->AddColumn(PR_DISPLAY_NAME_W), step);
  Step(walk->put_OptionA(VARIANT_TRUE), step);
  // The column, the option and the server are all set before Walk, which is where Process runs.
  Step(walk->put_Server(server), step);
  std::vector<std::pair<std::u16string, CComPtr<IFennickMailStore>>> stores;
  for (const CComPtr<IUnknown>& mailbox : Walk(walk.p, step)) {
    CComPtr<IFennickMailStore> store;
    Step(mailbox->QueryInterface(IID_IFennickMailStore, reinterpret_cast<void**>(&store)), step);
    CComVariant display;
    Step(store->get_Property(PR_DISPLAY_NAME_W, &display), step);
    // A mailbox without a text as its display name is left out silently. The length comes from the
    // BSTR itself, so an embedded null does not cut the name short.
    if (display.vt == VT_BSTR)
      stores.emplace_back(std::u16string(display.bstrVal, SysStringLen(display.bstrVal)), store);
  }
  return stores;
}

std::vector<OrganisationFolder> OrganisationWalk::MailboxFolders(const std::u16string& mailbox) const {
  const std::string step = "reading the folders of " + qn::ToUtf8(mailbox);
  CComPtr<IExchangeOrganizationProcessor> organisation;
  Step(m_factory->get_ExchangeOrganizationProcessor(&organisation), step);
  std::vector<OrganisationFolder> folders;
  for (const CComPtr<IUnknown>& item : Walk(organisation.p, step)) {
    CComPtr<IFennickExchangeServer> server;
    Step(item->QueryInterface(IID_IFennickExchangeServer, reinterpret_cast<void**>(&server)), step);
    for (const auto& [display, store] : MailboxStores(server)) {
      // The first mailbox whose name matches, without regard to case, ends the search, and the
      // remaining servers are not asked. An empty answer means that no mailbox matched or that the
      // match had no root folder.
      if (!qn::EqualsIgnoreCase(display, mailbox)) continue;
      CComPtr<IFennickMailFolder> root;
      Step(store->get_RootFolder(&root), step);
      if (root) AddFolderTree(root, folders, step, u"", true);
      return folders;
    }
  }
  return folders;
}

std::vector<OrganisationFolder> OrganisationWalk::PublicFolders() const {
  const std::string step = "reading the public folders";
  CComPtr<IExchangePublicFolderProcessor> walk;
  Step(m_factory->get_ExchangePublicFolderProcessor(&walk), step);
  Step(walk->AddColumn(PR_DISPLAY_NAME_W), step);
  std::vector<OrganisationFolder> folders;
  for (const CComPtr<IUnknown>& item : Walk(walk.p, step)) {
    CComPtr<IFennickMailFolder> folder;
    Step(item->QueryInterface(IID_IFennickMailFolder, reinterpret_cast<void**>(&folder)), step);
    // Passing `top` as false makes the folder's own name begin its path, unlike a mailbox's root.
    AddFolderTree(folder, folders, step, u"", false);
  }
  return folders;
}

}  // namespace qn::ctl

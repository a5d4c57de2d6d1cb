/*
 * Lists the organisation's servers, their mailboxes and the public folders by running the
 * service's processors and collecting what they tell. A processor hands its items to an advised
 * sink while Process runs; Walk wraps that exchange into one call that returns the finished list
 * or raises the first error. Servers and PublicFolders take a processor from the factory the
 * constructor obtained, set it up, walk it and query each item for the interface they read. Any
 * failed step raises, so callers never get a partial list.
 */
#include "OrganisationWalk.h"

#include <mutex>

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
  STDMETHODIMP OnItem(ULONG, IUnknown* item) override {
    std::scoped_lock lock(m_lock);
    // The CComPtr takes a reference of its own, which keeps the item alive after this callback
    // returns.
    m_items.emplace_back(item);
    return S_OK;
  }
  STDMETHODIMP OnEventC(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnFinish(ULONG) override { return S_OK; }
  STDMETHODIMP OnError(ULONG, HRESULT hr, LPCWSTR detail) override { return Note(hr, detail); }
  STDMETHODIMP OnItemError(ULONG, HRESULT hr, LPCWSTR detail) override { return Note(hr, detail); }
  STDMETHODIMP OnEventD(ULONG, LONG) override { return S_OK; }

  // Moves the list out under the lock, so it can be taken once; Walk does so last, when the sink
  // is no longer advised.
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
  // Keeps the first error and drops later ones. A success code told as an error is stored as
  // E_FAIL, since RaiseError would otherwise take it for no error at all. The answer is S_OK
  // because the error travels through RaiseError, not through the callback's result.
  HRESULT Note(HRESULT hr, LPCWSTR detail) {
    std::scoped_lock lock(m_lock);
    if (SUCCEEDED(m_error)) {
      m_error = FAILED(hr) ? hr : E_FAIL;
      if (detail) m_detail = qn::ToUtf8(detail);
    }
    return S_OK;
  }

  // Guards the three members below, which the callbacks write and the walking thread reads.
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
  // CreateInstance leaves the reference count at zero; this pointer takes the first reference and
  // frees the sink on every way out.
  CComPtr<CComObject<CProcessorItems>> sink(object);
  ULONG cookie = 0;
  Step(processor->Advise(sink, &cookie), step);
  // The result is held back until the sink is unadvised, so a failed walk does not leave it
  // connected. Only then is it raised, ahead of any error the sink was told, and the items are
  // handed over when there was neither.
  const HRESULT hr = processor->Process();
  processor->Unadvise(cookie);
  Step(hr, step);
  sink->RaiseError(step);
  return sink->TakeItems();
}

std::u16string Text(const CComBSTR& text) { return text ? std::u16string(text.View()) : std::u16string(); }

// Adds a folder before its subfolders, depth first: a root holding A (with A1 inside) and B gives
// root, A, A1, B.
void AddFolderTree(IFennickMailFolder* folder, std::vector<OrganisationFolder>& out) {
  const std::string step = "reading the public folders";
  CComBSTR entryId, name;
  Step(folder->get_EntryID(&entryId), step);
  Step(folder->get_DisplayName(&name), step);
  out.push_back({Text(entryId), Text(name)});
  CComPtr<IFennickFolderList> children;
  Step(folder->get_SubFolders(&children), step);
  // A folder without a subfolder collection is a leaf, not an error.
  if (!children) return;
  CComPtr<IUnknown> enumeration;
  Step(children->get__NewEnum(&enumeration), step);
  CComPtr<IEnumVARIANT> items;
  Step(enumeration->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), step);
  for (;;) {
    // Declared inside the loop so that each variant is cleared, and its reference released, before
    // the next one is fetched.
    CComVariant item;
    ULONG fetched = 0;
    // The end of the enumeration is S_FALSE, a success code that Step passes through, so it has to
    // be compared with S_OK here.
    if (Step(items->Next(1, &item, &fetched), step) != S_OK || fetched == 0) break;
    CComPtr<IFennickMailFolder> child;
    // IDispatch derives from IUnknown and both share the variant's storage, so punkVal serves
    // either type. Other types leave child null and are skipped.
    if (item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN)
      Step(item.punkVal->QueryInterface(IID_IFennickMailFolder, reinterpret_cast<void**>(&child)), step);
    if (child) AddFolderTree(child, out);
  }
}

}  // namespace

OrganisationWalk::OrganisationWalk(ITarvelControl* control) {
  Step(control->get_ServiceContextClassFactory(&m_factory), "asking the service for its context factory");
}

std::vector<OrganisationServer> OrganisationWalk::Servers(bool withMailboxes) const {
  const std::string step = "reading the organisation's servers";
  CComPtr<IExchangeOrganizationProcessor> organisation;
  Step(m_factory->get_ExchangeOrganizationProcessor(&organisation), step);
  std::vector<OrganisationServer> servers;
  // Walk returns a complete list before the loop starts, so the mailbox walks below never run
  // inside the organisation's walk.
  for (const CComPtr<IUnknown>& item : Walk(organisation.p, step)) {
    CComPtr<IFennickExchangeServer> server;
    Step(item->QueryInterface(IID_IFennickExchangeServer, reinterpret_cast<void**>(&server)), step);
    CComBSTR name;
    Step(server->get_Name(&name), step);
    OrganisationServer entry{Text(name), {}};
    if (withMailboxes) {
      // Names the server, so that a failure among several tells which one it came from.
      const std::string mailboxStep = "reading the mailboxes of " + qn::ToUtf8(entry.name);
      CComPtr<IExchangeServerProcessor> walk;
      Step(m_factory->get_ExchangeServerProcessor(&walk), mailboxStep);
      Step(walk->AddColumn(PR_DISPLAY_NAME_W), mailboxStep);
      Step(walk->put_OptionA(VARIANT_TRUE), mailboxStep);
      Step(walk->put_Server(server), mailboxStep);
      for (const CComPtr<IUnknown>& mailbox : Walk(walk.p, mailboxStep)) {
        CComPtr<IFennickMailStore> store;
        Step(mailbox->QueryInterface(IID_IFennickMailStore, reinterpret_cast<void**>(&store)), mailboxStep);
        CComVariant display;
        Step(store->get_Property(PR_DISPLAY_NAME_W, &display), mailboxStep);
        // A store whose name does not come back as a string adds no entry. The length is the
        // BSTR's own, not the distance to the first null.
        if (display.vt == VT_BSTR) entry.mailboxes.emplace_back(display.bstrVal, SysStringLen(display.bstrVal));
      }
    }
    servers.push_back(std::move(entry));
  }
  return servers;
}

std::vector<OrganisationFolder> OrganisationWalk::PublicFolders() const {
  const std::string step = "reading the public folders";
  CComPtr<IExchangePublicFolderProcessor> walk;
  Step(m_factory->get_ExchangePublicFolderProcessor(&walk), step);
  Step(walk->AddColumn(PR_DISPLAY_NAME_W), step);
  std::vector<OrganisationFolder> folders;
  // Each folder told is the top of a tree, which AddFolderTree adds along with everything below
  // it.
  for (const CComPtr<IUnknown>& item : Walk(walk.p, step)) {
    CComPtr<IFennickMailFolder> folder;
    Step(item->QueryInterface(IID_IFennickMailFolder, reinterpret_cast<void**>(&folder)), step);
    AddFolderTree(folder, folders);
  }
  return folders;
}

}  // namespace qn::ctl

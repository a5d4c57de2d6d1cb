// An organisation for the mail-object tests, and callback objects whose work
// a test gives as a function.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CFennickFile.h"
#include "CFennickMailSession.h"
#include "DirectoryApi.h"
#include "MachineRoot.h"
#include "StreamBytes.h"
#include "FennickObjects.h"
#include "Mapi.h"
#include "OrgDatabase.h"
#include "TestRoot.h"

namespace qn::store::testing {

// One server with a mailbox store holding Alice's mailbox (the account of the
// test process) and Bob's, and a public store with one top-level folder.
struct TestOrg {
  // Stays open as long as the TestOrg lives, so a test can change or read the organisation behind
  // the mail objects.
  std::shared_ptr<OrgDatabase> db;
  int64_t server = 0, mailStore = 0, publicStore = 0, alice = 0, bob = 0;
  int64_t inbox = 0, sent = 0, publicFolder = 0;

  TestOrg() {
    // The database is made at the default path, so a test declares its TestRoot before its
    // TestOrg.
    db = OrgDatabase::Create(OrgDatabase::DefaultPath());
    int64_t group = db->AddGroup(u"First Administrative Group");
    server = db->AddServer(group, u"EXCH1", u"/o=Org/ou=First Administrative Group/cn=Servers/cn=EXCH1");
    mailStore = db->AddStore(server, false, u"Mailbox Store (EXCH1)");
    publicStore = db->AddStore(server, true, u"Public Folder Store (EXCH1)");
    // LoggedOnSession relies on this account: its profile names no mailbox, so the caller's
    // account has to lead to Alice.
    alice = db->AddMailbox(mailStore, u"Alice Archer", u"Administrator", u"alice@example.com", u"/o=Org/cn=alice");
    bob = db->AddMailbox(mailStore, u"Bob Baker", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
    inbox = db->DefaultFolder(alice, FolderRole::Inbox)->id;
    sent = db->DefaultFolder(alice, FolderRole::SentItems)->id;
    // Placed directly under the store's root folder, which is what makes it top-level.
    publicFolder = db->AddFolder(db->GetStore(publicStore)->rootFolderId, u"Company News", u"IPF.Note");
  }

  // Returns the new message's id. A submit time of 0 leaves the property out altogether, which
  // gives an undated message. The optional attachment is 300 bytes of 'a', named after the
  // subject: "Report" gets "Report.txt".
  int64_t AddMessage(int64_t folder, std::u16string subject, uint64_t submit = 0, bool withAttachment = false) {
    PropMap props{{PROP_ID(PR_SUBJECT_W), PropValue::Text(subject)},
                  {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(u"IPM.Note")}};
    if (submit) props[PROP_ID(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(submit);
    std::vector<PropMap> attachments;
    if (withAttachment)
      attachments.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(300, 'a'))},
                             {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(subject + u".txt")},
                             {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}});
    return db->CreateMessage(folder, props, attachments);
  }
};

// A session logged on to a profile of the calling account for Alice.
inline CComPtr<IFennickMailSession2> LoggedOnSession() {
  // CreateInstance hands out an object with no references yet; the QueryInterface below takes the
  // first, and session owns it. The checks are EXPECT because ASSERT can't be used in a function
  // that returns a value, so a failed step is reported and the next one still runs.
  CComObject<CFennickMailSession>* object = nullptr;
  EXPECT_EQ(CComObject<CFennickMailSession>::CreateInstance(&object), S_OK);
  CComPtr<IFennickMailSession2> session;
  object->QueryInterface(IFennickMailSession2::kIID, reinterpret_cast<void**>(&session));
  EXPECT_EQ(session->Initialize(0), S_OK);
  CComBSTR profile(u"Quenmar TV");
  EXPECT_EQ(session->CreateProfile(profile, CComBSTR(u""), CComBSTR(u"")), S_OK);
  EXPECT_EQ(session->Logon(profile), S_OK);
  return session;
}

// Gives null when there is no enumerator, when it is empty or fails, and when the first item lacks
// interface I. The returned pointer takes its own reference before v releases the one it fetched.
template <class I>
CComPtr<I> FirstOf(IUnknown* enumerator) {
  CComQIPtr<IEnumVARIANT> e(enumerator);
  CComVariant v;
  ULONG fetched = 0;
  if (!e || e->Next(1, &v, &fetched) != S_OK) return nullptr;
  return CComQIPtr<I>(v.punkVal);
}

// The messages an enumeration hands out, by subject, until S_FALSE; a failed
// fetch shows as "!".
inline std::u16string Subjects(IUnknown* enumerator) {
  CComQIPtr<IEnumVARIANT> e(enumerator);
  std::u16string out;
  // Bounds the loop, because an enumerator that fails on every call would never reach S_FALSE.
  for (int guard = 0; guard < 10000; ++guard) {
    CComVariant v;
    ULONG fetched = 0;
    HRESULT hr = e->Next(1, &v, &fetched);
    if (hr == S_FALSE) break;
    if (FAILED(hr)) {
      out += u"!";
      // Goes on after a failure, so the result also shows whether the enumeration recovers: "A", a
      // failed fetch and "B" give "A!B".
      continue;
    }
    CComQIPtr<IFennickMailItem> item(v.punkVal);
    CComBSTR subject;
    item->get_Subject(&subject);
    // Subjects are joined without a separator. A null BSTR is an empty subject and adds nothing.
    out += std::u16string(subject.m_str ? subject.m_str : u"", subject.Length());
  }
  return out;
}

// IMessageListRestrictor and ITableSorter with the work given as a function.
class CTableCallback : public CComObjectRootEx<CComMultiThreadModel>,
                       public IMessageListRestrictor,
                       public ITableSorter {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CTableCallback)
  BEGIN_COM_MAP(CTableCallback)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
    COM_INTERFACE_ENTRY(ITableSorter)
  END_COM_MAP()

  static CComPtr<CComObject<CTableCallback>> Make(std::function<HRESULT(IMAPITable*)> work) {
    // The object starts with no references; the CComPtr returned below takes the first. The work
    // is set before anyone else can call the object.
    CComObject<CTableCallback>* object = nullptr;
    CComObject<CTableCallback>::CreateInstance(&object);
    object->m_work = std::move(work);
    return CComPtr<CComObject<CTableCallback>>(object);
  }

  // Both interfaces end in Run, so one object can serve as restrictor or sorter, and calls counts
  // the two together.
  STDMETHODIMP Restrict(IUnknown* table) override { return Run(table); }
  STDMETHODIMP Sort(IUnknown* table) override { return Run(table); }
  int calls = 0;

 private:
  // The call is counted before the table is checked, so one that ends in E_POINTER counts too. The
  // work borrows the table pointer; t holds the reference until it returns.
  HRESULT Run(IUnknown* table) {
    ++calls;
    CComQIPtr<IMAPITable> t(table);
    if (!t) return E_POINTER;
    return m_work(t);
  }
  std::function<HRESULT(IMAPITable*)> m_work;
};

// IMailProcessingProgress recording what the batch delete asks and tells.
class CTestProgress : public CComObjectRootEx<CComMultiThreadModel>, public IMailProcessingProgress {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CTestProgress)
  BEGIN_COM_MAP(CTestProgress)
    COM_INTERFACE_ENTRY(IMailProcessingProgress)
  END_COM_MAP()

  static CComPtr<CComObject<CTestProgress>> Make(std::function<bool(IFennickPropertyAccess*)> accept) {
    CComObject<CTestProgress>* object = nullptr;
    CComObject<CTestProgress>::CreateInstance(&object);
    object->m_accept = std::move(accept);
    return CComPtr<CComObject<CTestProgress>>(object);
  }

  // Records the item and nothing more; m_accept is consulted just by the two queries.
  STDMETHODIMP OnItemProcessed(IUnknown* item) override {
    Note(item, processed);
    return S_OK;
  }
  // Dated and undated items go to separate lists, so a test can tell which question was asked
  // about an item. Note runs before Judge, so the item is on record whatever m_accept does.
  STDMETHODIMP QueryItemByDate(IUnknown* item, VARIANT_BOOL* accept) override {
    Note(item, dated);
    return Judge(item, accept);
  }
  STDMETHODIMP QueryUndatedItem(IUnknown* item, VARIANT_BOOL* accept) override {
    Note(item, undated);
    return Judge(item, accept);
  }

  std::vector<std::u16string> processed, dated, undated;
  // One entry for each call of the three methods, in call order, so a test can check which thread
  // the callbacks came on.
  std::vector<std::thread::id> threads;

 private:
  // The test's function sees the item through IFennickPropertyAccess, and gets null if the item
  // doesn't offer it.
  HRESULT Judge(IUnknown* item, VARIANT_BOOL* accept) {
    return qn::ComGuard([&] {
      *accept = m_accept(CComQIPtr<IFennickPropertyAccess>(item)) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
  }
  // An item without IFennickMailItem is listed as an empty string, so the length of a list is
  // still its number of calls.
  void Note(IUnknown* item, std::vector<std::u16string>& list) {
    threads.push_back(std::this_thread::get_id());
    CComQIPtr<IFennickMailItem> message(item);
    CComBSTR subject;
    if (message) message->get_Subject(&subject);
    list.emplace_back(subject.m_str ? subject.m_str : u"", subject.Length());
  }
  std::function<bool(IFennickPropertyAccess*)> m_accept;
};

}  // namespace qn::store::testing

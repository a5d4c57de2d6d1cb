// The selection lists and their items in the test's own process: key
// equality and order, replacement, AddItem, Delete and Clear, the deep clone
// of a mailbox, and the item fields.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "IDispatchImpl.h"
#include "InProcessServiceTest.h"
#include "SelectionKey.h"

namespace {

// Exercises the server, mailbox and folder lists and their items through their COM interfaces.
// Several tests fill a list, act on it by key and read it back with Keys, which walks an
// enumeration and returns the keys in list order. Two rules carry the expectations: keys that are
// equal after folding A to Z name one entry, and a list holds the very item it was given, so tests
// compare identity with IsEqualObject and expect a change through one reference to show through
// another. Cloning is the counterpart, where nothing may be shared.
class SelectionListTest : public InProcessServiceTest {};

// The keys of a list in enumeration order.
template <class List, class Item>
std::vector<std::u16string> Keys(List* list) {
  std::vector<std::u16string> keys;
  CComPtr<IUnknown> enumeration;
  EXPECT_EQ(S_OK, list->get__NewEnum(&enumeration));
  CComQIPtr<IEnumVARIANT> items(enumeration);
  EXPECT_TRUE(items);
  // EXPECT only records the failure and goes on, so this return keeps the loop from calling
  // through a null pointer.
  if (!items) return keys;
  for (;;) {
    // Declared inside the loop so that each pass starts empty and releases its item at the end of
    // the pass.
    CComVariant element;
    ULONG fetched = 0;
    // Next answers S_OK only when it delivered the one element asked for. The end of the list
    // leaves the loop here, and so does an error, which then shows as missing keys.
    if (items->Next(1, &element, &fetched) != S_OK) break;
    EXPECT_EQ(VT_UNKNOWN, element.vt);
    CComQIPtr<Item> item(element.punkVal);
    CComBSTR key;
    EXPECT_EQ(S_OK, item->get_Key(&key));
    keys.emplace_back(key.View());
  }
  return keys;
}

TEST_F(SelectionListTest, KeysFoldOnlyAsciiLettersAndOrderByCodeUnits) {
  struct Case {
    const char* name;
    std::vector<std::u16string> added;     // in this order
    std::vector<std::u16string> expected;  // the list afterwards, in order
  };
  // Order follows the folded text, while the list keeps the letters as added. "A_B" folds to
  // "a_b", and the underscore (0x5F) comes before "b" (0x62); unfolded it would come after "B"
  // (0x42). "É" (0xC9) and "é" (0xE9) stay two keys. The five units with a NUL in the middle count
  // as "ab", so "AB" replaces them.
  const std::vector<Case> cases = {
      {"case of A-Z folds: the later entry replaces", {u"SERVER1", u"server1"}, {u"server1"}},
      {"accented letters do not fold", {u"\u00C9cole", u"\u00E9cole"}, {u"\u00C9cole", u"\u00E9cole"}},
      {"underscore before b after folding", {u"AB", u"A_B"}, {u"A_B", u"AB"}},
      {"upper-case letters sort as lower-case", {u"b", u"A", u"C"}, {u"A", u"b", u"C"}},
      {"the empty key is a key", {u"x", u""}, {u"", u"x"}},
      {"characters after a NUL do not count", {std::u16string(u"ab\0cd", 5), u"AB"}, {u"AB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, so no key of an earlier case can turn up in the result.
    CComPtr<ITarvelServerList> list = Create<ITarvelServerList>(CLSID_TarvelServerList);
    for (const std::u16string& key : c.added) {
      CComPtr<ITarvelServer> server;
      ASSERT_EQ(S_OK, list->Add(Text(key), &server));
    }
    // The extra parentheses are needed: without them the macro would take the comma between the
    // template arguments as its own separator.
    EXPECT_EQ(c.expected, (Keys<ITarvelServerList, ITarvelServer>(list)));
  }
}

TEST_F(SelectionListTest, AnEqualKeyFindsTheItemAndAddReplacesIt) {
  CComPtr<ITarvelServerList> list = Create<ITarvelServerList>(CLSID_TarvelServerList);
  CComPtr<ITarvelServer> first, found, second, afterwards, missing;
  ASSERT_EQ(S_OK, list->Add(Text(u"SERVER1"), &first));
  ASSERT_EQ(S_OK, list->get_Item(Text(u"server1"), &found));
  // Identity is checked, not equal contents: the lookup in other letters returns the object that
  // Add made.
  EXPECT_TRUE(first.IsEqualObject(found));
  ASSERT_EQ(S_OK, list->Add(Text(u"server1"), &second));
  ASSERT_EQ(S_OK, list->get_Item(Text(u"Server1"), &afterwards));
  EXPECT_TRUE(second.IsEqualObject(afterwards));
  EXPECT_FALSE(first.IsEqualObject(afterwards));
  EXPECT_EQ(1u, (Keys<ITarvelServerList, ITarvelServer>(list).size()));
  // The replaced item lives on with its first caller.
  CComBSTR key;
  EXPECT_EQ(S_OK, first->get_Key(&key));
  EXPECT_EQ(u"SERVER1", key.View());

  // A missing key is no error: the call succeeds and gives a null pointer, so callers must test
  // the pointer and not the result code.
  EXPECT_EQ(S_OK, list->get_Item(Text(u"nobody"), &missing));
  EXPECT_EQ(nullptr, missing.p);
  EXPECT_EQ(S_OK, list->Clear());
  // The second call finds the list empty already and must succeed too.
  EXPECT_EQ(S_OK, list->Clear());
  EXPECT_TRUE((Keys<ITarvelServerList, ITarvelServer>(list).empty()));
}

TEST_F(SelectionListTest, AddItemStoresThePassedItemItselfUnderItsKey) {
  CComPtr<ITarvelFolderList> list = Create<ITarvelFolderList>(CLSID_TarvelFolderList);
  CComPtr<ITarvelFolder> listed;
  ASSERT_EQ(S_OK, list->Add(Text(u"0001"), &listed));
  // Made outside any list. AddItem takes no key argument, so the key has to be on the item before
  // it is passed in.
  CComPtr<ITarvelFolder> passed = Create<ITarvelFolder>(CLSID_TarvelFolder);
  ASSERT_EQ(S_OK, passed->put_Key(Text(u"0001")));
  // The key is taken by the item that Add made above, and the passed one replaces it.
  ASSERT_EQ(S_OK, list->AddItem(passed));
  // Not a copy: a change through either reference is the same change.
  ASSERT_EQ(S_OK, passed->put_DisplayName(Text(u"Inbox")));
  CComPtr<ITarvelFolder> found;
  ASSERT_EQ(S_OK, list->get_Item(Text(u"0001"), &found));
  EXPECT_TRUE(passed.IsEqualObject(found));
  CComBSTR name;
  EXPECT_EQ(S_OK, found->get_DisplayName(&name));
  EXPECT_EQ(u"Inbox", name.View());
  EXPECT_EQ(E_POINTER, list->AddItem(nullptr));
}

// An item that is not one of the service's own objects (here a client's own
// implementation of the interface) is refused: the list would otherwise
// depend on an object that can go away with its client.
class CForeignFolder : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<ITarvelFolder> {
 public:
  BEGIN_COM_MAP(CForeignFolder)
    COM_INTERFACE_ENTRY(ITarvelFolder)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHODIMP get_Key(BSTR* pVal) override { return CComBSTR(u"0001").CopyTo(pVal); }
  // The getters give well-formed values and the setters succeed, so nothing the item says about
  // itself accounts for the refusal.
  STDMETHODIMP put_Key(BSTR) override { return S_OK; }
  STDMETHODIMP get_DisplayName(BSTR* pVal) override { return CComBSTR(u"").CopyTo(pVal); }
  STDMETHODIMP put_DisplayName(BSTR) override { return S_OK; }
  STDMETHODIMP get_SelectedForProcessing(ProcessingStatus* pVal) override {
    *pVal = PSChecked;
    return S_OK;
  }
  STDMETHODIMP put_SelectedForProcessing(ProcessingStatus) override { return S_OK; }
  STDMETHODIMP Clone(ITarvelFolder**) override { return E_NOTIMPL; }
};

TEST_F(SelectionListTest, AnItemOfAnotherImplementationIsRefused) {
  CComPtr<ITarvelFolderList> list = Create<ITarvelFolderList>(CLSID_TarvelFolderList);
  CComObject<CForeignFolder>* foreign = nullptr;
  ASSERT_EQ(S_OK, CComObject<CForeignFolder>::CreateInstance(&foreign));
  // CreateInstance returns an object with no reference; this pointer takes the first one and frees
  // the object at the end of the test.
  CComPtr<ITarvelFolder> folder(foreign);
  EXPECT_EQ(E_INVALIDARG, list->AddItem(folder));
  // A refused item must leave no trace under its key.
  EXPECT_TRUE((Keys<ITarvelFolderList, ITarvelFolder>(list).empty()));
}

TEST_F(SelectionListTest, DeleteRemovesAnEqualKeyAndIgnoresAMissingOne) {
  CComPtr<ITarvelMailboxList> list = Create<ITarvelMailboxList>(CLSID_TarvelMailboxList);
  for (const char16_t* key : {u"Ann", u"Bob"}) {
    CComPtr<ITarvelMailbox> mailbox;
    ASSERT_EQ(S_OK, list->Add(Text(key), &mailbox));
  }
  EXPECT_EQ(S_OK, list->Delete(Text(u"ANN")));
  // Deleting a key that is not there is a success that changes nothing, so callers need no lookup
  // first.
  EXPECT_EQ(S_OK, list->Delete(Text(u"nobody")));
  EXPECT_EQ(std::vector<std::u16string>{u"Bob"}, (Keys<ITarvelMailboxList, ITarvelMailbox>(list)));
}

TEST_F(SelectionListTest, AnEnumerationIsASnapshotOfMembership) {
  CComPtr<ITarvelServerList> list = Create<ITarvelServerList>(CLSID_TarvelServerList);
  CComPtr<ITarvelServer> server;
  ASSERT_EQ(S_OK, list->Add(Text(u"one"), &server));
  CComPtr<IUnknown> enumeration;
  ASSERT_EQ(S_OK, list->get__NewEnum(&enumeration));
  // Cleared after the enumeration was made and before its first element is read: the element must
  // still arrive, and as the same object, since the snapshot fixes the membership and does not
  // copy the items.
  ASSERT_EQ(S_OK, list->Clear());
  CComQIPtr<IEnumVARIANT> items(enumeration);
  CComVariant element;
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, items->Next(1, &element, &fetched));
  EXPECT_TRUE(server.IsEqualObject(element.punkVal));
}

TEST_F(SelectionListTest, ItemFieldsKeepTextsUpToTheirFirstNulAndStatusesUnchecked) {
  CComPtr<ITarvelMailbox> mailbox = Create<ITarvelMailbox>(CLSID_TarvelMailbox);
  CComBSTR text;
  ASSERT_EQ(S_OK, mailbox->get_Key(&text));
  // The pointer is tested as well because a null BSTR also has length 0; a new item must hand out
  // a real, empty string.
  EXPECT_TRUE(text && text.Length() == 0);  // an allocated empty text
  // The length is given because a plain literal would end at the NUL: 3 units of "EX1", the NUL
  // and 4 of "junk" make 8. Only the first 3 may come back.
  ASSERT_EQ(S_OK, mailbox->put_Server(Text(std::u16string(u"EX1\0junk", 8))));
  ASSERT_EQ(S_OK, mailbox->get_Server(&text));
  EXPECT_EQ(u"EX1", text.View());
  // A null text is accepted and means empty, so it wipes the "EX1" stored before.
  ASSERT_EQ(S_OK, mailbox->put_Server(nullptr));
  ASSERT_EQ(S_OK, mailbox->get_Server(&text));
  EXPECT_EQ(u"", text.View());

  CComPtr<ITarvelServer> server = Create<ITarvelServer>(CLSID_TarvelServer);
  CComPtr<ITarvelFolder> folder = Create<ITarvelFolder>(CLSID_TarvelFolder);
  // Starts at another value than the expected default, so a getter that wrote nothing would be
  // noticed.
  ProcessingStatus status = PSChecked;
  EXPECT_EQ(S_OK, server->get_SelectedForProcessing(&status));
  EXPECT_EQ(PSNotChecked, status);
  const auto five = static_cast<ProcessingStatus>(5);
  // The two vectors run in step: position i holds the setter and the getter of the same item, in
  // the order server, folder, mailbox. Keep both orders alike when adding one.
  const std::vector<std::function<HRESULT()>> puts = {[&] { return server->put_SelectedForProcessing(five); },
                                                      [&] { return folder->put_SelectedForProcessing(five); },
                                                      [&] { return mailbox->put_SelectedForProcessing(five); }};
  const std::vector<std::function<HRESULT()>> gets = {[&] { return server->get_SelectedForProcessing(&status); },
                                                      [&] { return folder->get_SelectedForProcessing(&status); },
                                                      [&] { return mailbox->get_SelectedForProcessing(&status); }};
  for (size_t i = 0; i < puts.size(); ++i) {
    EXPECT_EQ(S_OK, puts[i]());
    // Clears the five left by the previous pass, which would otherwise make a getter that writes
    // nothing look right.
    status = PSNotChecked;
    EXPECT_EQ(S_OK, gets[i]());
    EXPECT_EQ(five, status);
  }
  EXPECT_EQ(E_POINTER, folder->get_DisplayName(nullptr));
}

TEST_F(SelectionListTest, AMailboxCloneIsADeepCopy) {
  CComPtr<ITarvelMailbox> source = Create<ITarvelMailbox>(CLSID_TarvelMailbox);
  ASSERT_EQ(S_OK, source->put_Key(Text(u"Ann")));
  ASSERT_EQ(S_OK, source->put_Server(Text(u"EX1")));
  ASSERT_EQ(S_OK, source->put_SelectedForProcessing(PSPartiallyChecked));
  CComPtr<ITarvelFolderList> excluded;
  ASSERT_EQ(S_OK, source->get_ExcludedFolders(&excluded));
  // The two folders differ in name and in status, so a clone that mixed them up or fell back to
  // defaults would be caught by the checks on "0B".
  for (const auto& [id, name, status] :
       {std::tuple{u"0A", u"Junk", PSNotChecked}, std::tuple{u"0B", u"Sent", PSPartiallyChecked}}) {
    CComPtr<ITarvelFolder> folder;
    ASSERT_EQ(S_OK, excluded->Add(Text(id), &folder));
    ASSERT_EQ(S_OK, folder->put_DisplayName(Text(name)));
    ASSERT_EQ(S_OK, folder->put_SelectedForProcessing(status));
  }

  CComPtr<ITarvelMailbox> clone;
  ASSERT_EQ(S_OK, source->Clone(&clone));
  // The checks go down level by level: first the mailbox, then its folder list, then a folder must
  // each be another object with the same contents.
  ASSERT_FALSE(clone.IsEqualObject(source));
  CComBSTR text;
  ProcessingStatus status = PSNotChecked;
  EXPECT_EQ(S_OK, clone->get_Key(&text));
  EXPECT_EQ(u"Ann", text.View());
  EXPECT_EQ(S_OK, clone->get_Server(&text));
  EXPECT_EQ(u"EX1", text.View());
  EXPECT_EQ(S_OK, clone->get_SelectedForProcessing(&status));
  EXPECT_EQ(PSPartiallyChecked, status);

  CComPtr<ITarvelFolderList> cloneExcluded;
  ASSERT_EQ(S_OK, clone->get_ExcludedFolders(&cloneExcluded));
  ASSERT_FALSE(cloneExcluded.IsEqualObject(excluded));
  EXPECT_EQ((std::vector<std::u16string>{u"0A", u"0B"}), (Keys<ITarvelFolderList, ITarvelFolder>(cloneExcluded)));
  CComPtr<ITarvelFolder> copied, original;
  // Looked up as "0b" to show that the cloned list folds its keys as the source does.
  ASSERT_EQ(S_OK, cloneExcluded->get_Item(Text(u"0b"), &copied));
  ASSERT_EQ(S_OK, excluded->get_Item(Text(u"0B"), &original));
  ASSERT_FALSE(copied.IsEqualObject(original));
  EXPECT_EQ(S_OK, copied->get_DisplayName(&text));
  EXPECT_EQ(u"Sent", text.View());
  EXPECT_EQ(S_OK, copied->get_SelectedForProcessing(&status));
  EXPECT_EQ(PSPartiallyChecked, status);
  // The decisive step: a change to the copied folder must not reach the original, which has to
  // stay partially checked.
  ASSERT_EQ(S_OK, copied->put_SelectedForProcessing(PSChecked));
  EXPECT_EQ(S_OK, original->get_SelectedForProcessing(&status));
  EXPECT_EQ(PSPartiallyChecked, status);
}

}  // namespace

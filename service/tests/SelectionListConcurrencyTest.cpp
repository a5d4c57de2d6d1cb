// Eight threads add, look up, clone, enumerate and delete on shared lists at
// once. Under ThreadSanitizer this also checks the lock order (list, item,
// folder list, folder item): an inversion is reported as a potential deadlock.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "InProcessServiceTest.h"

namespace {

class SelectionListConcurrencyTest : public InProcessServiceTest {};

// The number of elements an enumeration holds.
int CountElements(IUnknown* enumeration) {
  CComQIPtr<IEnumVARIANT> items(enumeration);
  if (!items) return -1;
  int count = 0;
  for (;;) {
    CComVariant element;
    ULONG fetched = 0;
    if (items->Next(1, &element, &fetched) != S_OK) return count;
    ++count;
  }
}

TEST_F(SelectionListConcurrencyTest, SharedListsServeEightThreadsAtOnce) {
  CComPtr<ITarvelMailboxList> mailboxes = Create<ITarvelMailboxList>(CLSID_TarvelMailboxList);
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  constexpr int kKeys = 12;
  // A few mailboxes with excluded folders that every thread works on.
  for (int k = 0; k < kKeys; ++k) {
    CComPtr<ITarvelMailbox> mailbox;
    ASSERT_EQ(S_OK, mailboxes->Add(Text(u"box" + std::u16string(1, static_cast<char16_t>(u'a' + k))), &mailbox));
  }
  std::atomic<int> failures{0};
  const auto check = [&](HRESULT hr) {
    if (hr != S_OK) ++failures;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int round = 0; round < kRounds; ++round) {
        const CComBSTR key = Text(u"box" + std::u16string(1, static_cast<char16_t>(u'a' + (t + round) % kKeys)));
        CComPtr<ITarvelMailbox> mailbox;
        check(mailboxes->get_Item(key, &mailbox));
        switch ((t + round) % 5) {
          case 0: {  // replace the entry
            CComPtr<ITarvelMailbox> added;
            check(mailboxes->Add(key, &added));
            break;
          }
          case 1:  // exclude a folder of whichever mailbox the key names now
            if (mailbox) {
              CComPtr<ITarvelFolderList> excluded;
              check(mailbox->get_ExcludedFolders(&excluded));
              CComPtr<ITarvelFolder> folder;
              check(excluded->Add(Text(u"folder"), &folder));
              check(folder->put_SelectedForProcessing(PSPartiallyChecked));
            }
            break;
          case 2:  // a deep clone, put back in the list
            if (mailbox) {
              CComPtr<ITarvelMailbox> clone;
              check(mailbox->Clone(&clone));
              check(mailboxes->AddItem(clone));
            }
            break;
          case 3: {
            CComPtr<IUnknown> enumeration;
            check(mailboxes->get__NewEnum(&enumeration));
            if (CountElements(enumeration) < 0) ++failures;
            break;
          }
          default:
            check(mailboxes->Delete(key));
            break;
        }
      }
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  CComPtr<IUnknown> enumeration;
  ASSERT_EQ(S_OK, mailboxes->get__NewEnum(&enumeration));
  EXPECT_LE(CountElements(enumeration), kKeys);
}

}  // namespace

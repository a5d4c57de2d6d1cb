// The global interface table: one per process, cookies across threads,
// revocation, refusals, calls into sinks outside its lock, and a stress of
// many live cookies on several threads.
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ObjBase.h"
#include "TestInterfaces.h"

namespace {

// Gives each test a place in the multithreaded apartment and a reference to the process's table.
// Tests register TestValueObjects and read their reference counts to see what the table holds, and
// use OnThreads to reach the same cookies from other threads.
class GlobalInterfaceTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK, where S_FALSE would mean the thread was already initialised, also confirms that the
    // test before it balanced its own calls.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                               reinterpret_cast<void**>(&m_git)),
              S_OK);
  }
  void TearDown() override {
    // The table is released while COM is still initialised on this thread.
    m_git->Release();
    CoUninitialize();
  }

  // Runs `body(index)` on `count` threads in the multithreaded apartment, started together.
  template <typename Body>
  static void OnThreads(int count, Body body) {
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      // The index is captured by value because the loop goes on changing it; the latch and the
      // body can be shared by reference since all threads are joined before this function returns.
      threads.emplace_back([&, i] {
        // A non-fatal check on purpose: returning early here would skip the latch and leave the
        // other threads waiting for good.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        start.arrive_and_wait();
        body(i);
        CoUninitialize();
      });
    }
    for (auto& thread : threads) thread.join();
  }

  IGlobalInterfaceTable* m_git = nullptr;
};

TEST_F(GlobalInterfaceTableTest, OneTableServesCookiesOnEveryThreadUntilRevoked) {
  IGlobalInterfaceTable* again = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&again)),
            S_OK);
  // Creating the class again yields the same pointer, so there is one table and not one per
  // activation.
  EXPECT_EQ(again, m_git);
  again->Release();

  std::atomic<int> destroyed{0};
  auto* sink = new TestValueObject(17, &destroyed);
  DWORD cookie = 0;
  ASSERT_EQ(m_git->RegisterInterfaceInGlobal(sink, ITestValue::kIID, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // One reference is the creator's and one is the table's.
  EXPECT_EQ(sink->Refs(), 2u);

  OnThreads(4, [&](int) {
    for (int i = 0; i < 100; ++i) {
      ITestValue* fetched = nullptr;
      // Each fetch hands out a reference of its own. The release below balances it, which is why
      // the count is back at two after 400 fetches.
      ASSERT_EQ(m_git->GetInterfaceFromGlobal(cookie, ITestValue::kIID, reinterpret_cast<void**>(&fetched)), S_OK);
      LONG value = 0;
      fetched->GetValue(&value);
      EXPECT_EQ(value, 17);
      fetched->Release();
    }
  });
  EXPECT_EQ(sink->Refs(), 2u);

  // Another interface of the object is queried from the registered one.
  IUnknown* identity = nullptr;
  ASSERT_EQ(m_git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(sink));
  identity->Release();
  // A non-null marker, so that the null below shows the failing call clearing the output.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(m_git->GetInterfaceFromGlobal(cookie, IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  sink->Release();  // the table's reference keeps it alive
  EXPECT_EQ(destroyed, 0);
  // Revoked on another thread than the one that registered it. The table holds the last reference
  // by now, so this destroys the object.
  OnThreads(1, [&](int) { EXPECT_EQ(m_git->RevokeInterfaceFromGlobal(cookie), S_OK); });
  EXPECT_EQ(destroyed, 1);

  void* fetched = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(m_git->GetInterfaceFromGlobal(cookie, ITestValue::kIID, &fetched), E_INVALIDARG);
  EXPECT_EQ(fetched, nullptr);
  EXPECT_EQ(m_git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

TEST_F(GlobalInterfaceTableTest, RefusesNullsUnknownCookiesAndMissingInterfaces) {
  auto* sink = new TestValueObject(1);
  // Starts non-zero to show that a refused registration sets it to zero.
  DWORD cookie = 9;
  EXPECT_EQ(m_git->RegisterInterfaceInGlobal(nullptr, ITestValue::kIID, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(m_git->RegisterInterfaceInGlobal(sink, ITestValue::kIID, nullptr), E_INVALIDARG);
  // The interface is queried at registration, so an object that lacks it is refused here and not
  // at the first fetch.
  EXPECT_EQ(m_git->RegisterInterfaceInGlobal(sink, IID_IDispatch, &cookie), E_NOINTERFACE);
  void* fetched = nullptr;
  // Zero is not a valid cookie, so a variable that was never filled finds nothing.
  EXPECT_EQ(m_git->GetInterfaceFromGlobal(0, IID_IUnknown, &fetched), E_INVALIDARG);
  EXPECT_EQ(m_git->RevokeInterfaceFromGlobal(0), E_INVALIDARG);

  ASSERT_EQ(m_git->RegisterInterfaceInGlobal(sink, ITestValue::kIID, &cookie), S_OK);
  EXPECT_EQ(m_git->GetInterfaceFromGlobal(cookie, ITestValue::kIID, nullptr), E_INVALIDARG);
  // A revoked cookie is not handed out again to the next registration.
  ASSERT_EQ(m_git->RevokeInterfaceFromGlobal(cookie), S_OK);
  DWORD next = 0;
  ASSERT_EQ(m_git->RegisterInterfaceInGlobal(sink, ITestValue::kIID, &next), S_OK);
  EXPECT_NE(next, cookie);
  ASSERT_EQ(m_git->RevokeInterfaceFromGlobal(next), S_OK);
  // Zero shows that neither the refused registrations nor the revoked ones left a reference
  // behind.
  EXPECT_EQ(sink->Release(), 0u);
}

// A sink whose last release revokes another cookie, as an object that holds
// its own observers in the table does when it goes away.
class RevokingSink final : public IUnknown {
 public:
  RevokingSink(IGlobalInterfaceTable* git, DWORD other) : m_git(git), m_other(other) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    // The object answers to IUnknown alone, so it has to be registered under that interface.
    if (riid != IID_IUnknown) {
      *ppvObject = nullptr;
      return E_NOINTERFACE;
    }
    *ppvObject = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    // The object does not delete itself: it lives on the test's stack, and the test reads
    // revokeResult after the last release.
    if (refs == 0) {
      revokeResult = m_git->RevokeInterfaceFromGlobal(m_other);
    }
    return refs;
  }
  // Starts as a failure so that S_OK can only come from the revocation inside Release.
  HRESULT revokeResult = E_UNEXPECTED;

 private:
  std::atomic<ULONG> m_refs{1};
  IGlobalInterfaceTable* const m_git;
  const DWORD m_other;
};

TEST_F(GlobalInterfaceTableTest, SinksAreCalledOutsideTheTableLock) {
  auto* other = new TestValueObject(2);
  DWORD otherCookie = 0;
  ASSERT_EQ(m_git->RegisterInterfaceInGlobal(other, ITestValue::kIID, &otherCookie), S_OK);
  // Leaves the table's reference as the only one, so the nested revocation destroys this object
  // too.
  other->Release();

  RevokingSink sink(m_git, otherCookie);
  DWORD cookie = 0;
  ASSERT_EQ(m_git->RegisterInterfaceInGlobal(&sink, IID_IUnknown, &cookie), S_OK);
  // The count goes from 1 to 2 on registration and back to 1 here, so the table's release during
  // the revocation is the last one and triggers the nested call.
  sink.Release();
  ASSERT_EQ(m_git->RevokeInterfaceFromGlobal(cookie), S_OK);  // would deadlock under the lock
  EXPECT_EQ(sink.revokeResult, S_OK);
}

TEST_F(GlobalInterfaceTableTest, ThousandsOfCookiesOnSeveralThreads) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 3000;
  auto* sink = new TestValueObject(5);
  std::mutex mutex;
  std::set<DWORD> all;
  // Sized before the threads start. Each thread appends to its own element, so the outer vector is
  // not changed while it is shared.
  std::vector<std::vector<DWORD>> cookies(kThreads);

  // Each thread registers its cookies, reads its neighbour's while the
  // neighbour revokes half of them, and then revokes the rest of its own.
  std::latch registered(kThreads);
  OnThreads(kThreads, [&](int t) {
    auto& mine = cookies[t];
    for (int i = 0; i < kPerThread; ++i) {
      DWORD cookie = 0;
      ASSERT_EQ(m_git->RegisterInterfaceInGlobal(sink, ITestValue::kIID, &cookie), S_OK);
      mine.push_back(cookie);
    }
    {
      // The set is shared by all threads, unlike the vectors, and needs the lock.
      std::lock_guard lock(mutex);
      all.insert(mine.begin(), mine.end());
    }
    // No thread goes on until all have finished appending. From here the vectors are only read, so
    // a neighbour's can be used without a lock.
    registered.arrive_and_wait();
    // The last thread wraps round to the first: (5 + 1) % 6 is 0.
    const auto& theirs = cookies[(t + 1) % kThreads];
    for (int i = 0; i < kPerThread; ++i) {
      if (i % 2 == 0) {
        ASSERT_EQ(m_git->RevokeInterfaceFromGlobal(mine[i]), S_OK);
      }
      ITestValue* fetched = nullptr;
      // For an even index this races with the neighbour's revocation, so both S_OK and
      // E_INVALIDARG are right, but nothing else is.
      const HRESULT hr = m_git->GetInterfaceFromGlobal(theirs[i], ITestValue::kIID, reinterpret_cast<void**>(&fetched));
      if (i % 2 == 1) {
        ASSERT_EQ(hr, S_OK);  // odd ones stay registered for now
      }
      if (SUCCEEDED(hr)) {
        fetched->Release();
      } else {
        EXPECT_EQ(hr, E_INVALIDARG);
      }
    }
  });
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));  // no cookie handed out twice
  // The creator's reference plus the odd half of 6 * 3000 registrations: 1 + 9000 = 9001.
  EXPECT_EQ(sink->Refs(), 1u + kThreads * kPerThread / 2);

  OnThreads(kThreads, [&](int t) {
    for (int i = 1; i < kPerThread; i += 2) ASSERT_EQ(m_git->RevokeInterfaceFromGlobal(cookies[t][i]), S_OK);
  });
  // With the odd cookies revoked as well, the creator's reference is the last one.
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace

/*
 * Exercises events, threads, critical sections, interlocked operations and tick counts through
 * their Windows calls. Events serve as gates for threads running WaitThenSeven, whose exit code
 * shows whether the wait ended by a signal. A wait of 0 ms probes a state, a short one shows that
 * something stays blocked, and an INFINITE one is used where the end is already due. A probe of an
 * auto-reset event consumes its signal, so the order of the waits matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "HandleTable.h"
#include "Interlocked.h"
#include "LastError.h"
#include "SynchApi.h"
#include "ThreadApi.h"

namespace {

// Closes a handle at scope end.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    // A failed create call gives null, which there is nothing to close for.
    if (h) CloseHandle(h);
  }
  // A copy would close the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Lets the wrapper be passed straight to the wait calls and into HANDLE arrays; ownership stays
  // here.
  operator HANDLE() const { return h; }
};

HANDLE NewEvent(bool manual, bool initial) { return CreateEventW(nullptr, manual, initial, nullptr); }

// Waits on the event given as parameter and answers 7 when it fired.
DWORD WaitThenSeven(LPVOID event) {
  // 1 stands for a wait that failed, so the exit code tells the two outcomes apart.
  return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0 ? 7 : 1;
}

}  // namespace

TEST(Sync, CriticalSectionIsRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Two enters and the successful try below make three holds, so three leaves are needed before
  // another thread can get in.
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner enters again
  EXPECT_TRUE(TryEnterCriticalSection(&cs));

  struct Probe {
    CRITICAL_SECTION* cs;
    // Starts at -1, which counts as true, so the first EXPECT_FALSE also fails if the probe never
    // ran.
    BOOL entered = -1;
  } probe{&cs};
  // The try has to come from another thread, because the owner would simply enter once more. It
  // captures nothing, so it can serve as a thread function.
  auto tryFromOtherThread = [](LPVOID p) -> DWORD {
    auto* pr = static_cast<Probe*>(p);
    pr->entered = TryEnterCriticalSection(pr->cs);
    // Only the thread that entered may leave, so the probe gives the section back before it ends.
    if (pr->entered) LeaveCriticalSection(pr->cs);
    return 0;
  };
  Handle t1(CreateThread(nullptr, 0, tryFromOtherThread, &probe, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(t1, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(probe.entered);

  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  Handle t2(CreateThread(nullptr, 0, tryFromOtherThread, &probe, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(t2, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(probe.entered) << "still held once";

  LeaveCriticalSection(&cs);
  Handle t3(CreateThread(nullptr, 0, tryFromOtherThread, &probe, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(t3, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(probe.entered);
  DeleteCriticalSection(&cs);
}

TEST(Sync, EventResetModes) {
  struct Case {
    bool manual;
    bool initial;
    DWORD first;
    DWORD second;
  } cases[] = {
      {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual: stays signalled
      {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto: one wait consumes it
      {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    Handle e(NewEvent(c.manual, c.initial));
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    // From here each kind of event behaves alike: set, it satisfies one wait, and after a reset it
    // satisfies none. For the manual event the reset ends the signal; the auto-reset one has
    // already lost it to the wait.
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
  }
}

TEST(Sync, WaitForMultipleAnyAndAll) {
  // a is auto-reset and not signalled, b auto-reset and signalled, c manual and signalled.
  Handle a(NewEvent(false, false)), b(NewEvent(false, true)), c(NewEvent(true, true));
  HANDLE abc[] = {a, b, c};
  // Any: the lowest signalled index, consuming only that one.
  EXPECT_EQ(WaitForMultipleObjects(3, abc, FALSE, 0), WAIT_OBJECT_0 + 1);
  // The wait before took b's signal, so c at index 2 answers now, and being manual it stays
  // signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, abc, FALSE, 0), WAIT_OBJECT_0 + 2);
  // All: nothing is consumed until every object is signalled at once.
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, abc, TRUE, 10), WAIT_TIMEOUT);
  // This check itself takes b's signal, so b has to be set again below.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "b kept its signal";
  SetEvent(a);
  SetEvent(b);
  // The successful wait takes a and b together and leaves the manual c signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, abc, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
}

TEST(Sync, BadWaitsFailCleanly) {
  Handle e(NewEvent(true, true));
  // The same object twice is refused in a wait for all, but allowed in a wait for any, where the
  // first index is answered.
  HANDLE twice[] = {e, e};
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "duplicates are fine in a wait for any";

  HANDLE closed = NewEvent(true, false);
  EXPECT_TRUE(CloseHandle(closed));
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Events with a name are not supported, and the call says so instead of creating one without it.
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Sync, ThreadsSignalWithTheirExitCode) {
  Handle go(NewEvent(true, false));
  DWORD threadId = 0;
  Handle t(CreateThread(nullptr, 0, WaitThenSeven, static_cast<HANDLE>(go), 0, &threadId));
  ASSERT_NE(t.h, nullptr);
  EXPECT_NE(threadId, 0u);
  EXPECT_NE(threadId, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(t), threadId);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // STILL_ACTIVE is the exit code until the thread function has returned.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);

  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "a finished thread stays signalled";
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Sync, AutoResetEventReleasesOneWaiterPerSignal) {
  Handle e(NewEvent(false, false));
  std::vector<HANDLE> threads;
  for (int i = 0; i < 3; ++i)
    threads.push_back(CreateThread(nullptr, 0, WaitThenSeven, static_cast<HANDLE>(e), 0, nullptr));
  // The threads may not be waiting yet. The signal then stays until the first of them takes it, so
  // the test needs no pause here.
  SetEvent(e);
  // Which thread gets the signal is open, so the index comes from the wait, and the other two are
  // collected for the next round.
  const DWORD first = WaitForMultipleObjects(3, threads.data(), FALSE, INFINITE);
  ASSERT_LT(first, 3u);
  std::vector<HANDLE> rest;
  for (DWORD i = 0; i < 3; ++i)
    if (i != first) rest.push_back(threads[i]);
  EXPECT_EQ(WaitForMultipleObjects(2, rest.data(), FALSE, 50), WAIT_TIMEOUT) << "one signal, one waiter";
  // A signal nobody waits for stays until one waiter takes it: each SetEvent
  // releases exactly one more thread.
  SetEvent(e);
  const DWORD second = WaitForMultipleObjects(2, rest.data(), FALSE, INFINITE);
  ASSERT_LT(second, 2u);
  // Two threads are left, so 1 - second is the index of the other one: 0 gives 1 and 1 gives 0.
  HANDLE last = rest[1 - second];
  EXPECT_EQ(WaitForSingleObject(last, 50), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(last, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(t);
  }
}

TEST(Sync, InterlockedOperations) {
  // Static, so that the lambda reaches them without a capture and still converts to a thread
  // function.
  static LONG counter = 0;
  static LONG64 counter64 = 0;
  auto bump = [](LPVOID) -> DWORD {
    for (int i = 0; i < 20000; ++i) {
      InterlockedIncrement(&counter);
      InterlockedExchangeAdd64(&counter64, 2);
    }
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(CreateThread(nullptr, 0, bump, nullptr, 0, nullptr));
  ASSERT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  // 4 threads times 20000 rounds, and twice that for the counter that goes up by 2. A lost update
  // would make the sum smaller.
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(counter64, 160000);

  // Increment and decrement return the new value, the exchange calls the old one. v goes 5, 6, 5,
  // 9, 10, stays 10 where the comparand 3 does not match, and ends at 20.
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 1), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 20, 3), 10) << "no exchange when different";
  EXPECT_EQ(v, 10);
  EXPECT_EQ(InterlockedCompareExchange(&v, 20, 10), 10);
  EXPECT_EQ(v, 20);
  // A value beyond 32 bits, so that an operation on the low half alone would show.
  LONG64 w = 1LL << 40;
  EXPECT_EQ(InterlockedIncrement64(&w), (1LL << 40) + 1);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 0, (1LL << 40) + 1), (1LL << 40) + 1);
  EXPECT_EQ(w, 0);
}

TEST(Sync, TickCountsAdvance) {
  const ULONGLONG t0 = GetTickCount64();
  Sleep(2);
  EXPECT_GE(GetTickCount64(), t0 + 1);
  // Read in order, so that each difference runs forward in time (a tick
  // between two reads of one expression made it wrap).
  const DWORD before = GetTickCount();
  // The cast keeps the low 32 bits, which is the range of GetTickCount. Unsigned subtraction stays
  // right even when the count passes 2^32 between the reads.
  const DWORD wide = static_cast<DWORD>(GetTickCount64());
  const DWORD after = GetTickCount();
  EXPECT_LT(wide - before, 1000u);
  EXPECT_LT(after - wide, 1000u);
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

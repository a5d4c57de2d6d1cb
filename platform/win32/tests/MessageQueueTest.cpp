/*
 * Checks message queues that belong to threads, without any window. QueueThread starts a thread,
 * makes its queue and hands out the id only once posting to it can work; the tests then post from
 * outside and compare what the loop received. The remaining tests cover threads that have no
 * queue, and filtering and quit order on the test's own thread.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "HandleTable.h"
#include "LastError.h"
#include "SynchApi.h"
#include "ThreadApi.h"
#include "WinUser.h"

namespace {

// A thread with a queue, reporting its id once the queue exists.
class QueueThread {
 public:
  template <typename Body>
  explicit QueueThread(Body body) {
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, body] {
      MSG msg;
      // A thread gets its queue with its first message call. This peek is made for that effect
      // only, and PM_NOREMOVE leaves the queue as it was.
      PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
      m_id = GetCurrentThreadId();
      SetEvent(m_ready);
      body();
    });
    // The id is written before the event is set, so waiting here means Id() cannot return the
    // initial 0. It also keeps the caller from posting before the queue exists.
    WaitForSingleObject(m_ready, INFINITE);
  }
  ~QueueThread() {
    // Join may already have been called, and joining a second time would throw.
    if (m_thread.joinable()) m_thread.join();
    CloseHandle(m_ready);
  }
  DWORD Id() const { return m_id; }
  void Join() { m_thread.join(); }

 private:
  HANDLE m_ready;
  std::thread m_thread;
  DWORD m_id = 0;
};

TEST(MessageQueueTest, AThreadReceivesWhatIsPostedInOrderAndEndsOnQuit) {
  std::vector<MSG> received;
  int quitCode = -1;
  QueueThread loop([&] {
    MSG msg;
    BOOL result;
    while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) received.push_back(msg);
    // GetMessageW returns 0 for WM_QUIT but still fills in the message, so the exit code is found
    // in wParam.
    quitCode = static_cast<int>(msg.wParam);
    EXPECT_EQ(FALSE, result);
  });
  for (UINT i = 0; i < 100; ++i) ASSERT_TRUE(PostThreadMessageW(loop.Id(), WM_USER + i, i, -static_cast<LPARAM>(i)));
  ASSERT_TRUE(PostThreadMessageW(loop.Id(), WM_QUIT, 7, 0));
  // The loop's thread fills the vector and the exit code, so both are read only after it has
  // ended.
  loop.Join();
  ASSERT_EQ(100u, received.size());
  for (UINT i = 0; i < 100; ++i) {
    EXPECT_EQ(WM_USER + i, received[i].message);
    EXPECT_EQ(i, received[i].wParam);
    EXPECT_EQ(-static_cast<LPARAM>(i), received[i].lParam);
  }
  EXPECT_EQ(7, quitCode);
}

TEST(MessageQueueTest, PostingNeedsAThreadWithAQueue) {
  std::thread noQueue;
  DWORD noQueueId = 0;
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  noQueue = std::thread([&] {
    noQueueId = GetCurrentThreadId();
    SetEvent(started);
    // The thread is kept alive during the post, so the refusal comes from its missing queue and
    // not from its having ended.
    WaitForSingleObject(go, INFINITE);
  });
  WaitForSingleObject(started, INFINITE);
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(noQueueId, WM_USER, 0, 0));
  EXPECT_EQ(ERROR_INVALID_THREAD_ID, GetLastError());
  SetEvent(go);
  noQueue.join();

  DWORD endedId = 0;
  {
    // This thread did have a queue. The destructor joins it at the end of the scope, so the post
    // below meets an id whose thread is gone.
    QueueThread ended([] {});
    endedId = ended.Id();
  }
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(endedId, WM_USER, 0, 0));
  EXPECT_EQ(ERROR_INVALID_THREAD_ID, GetLastError());
  CloseHandle(go);
  CloseHandle(started);
}

TEST(MessageQueueTest, PeekFiltersAndQuitComesAfterOtherMessages) {
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // makes the queue
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 1, 0));
  // Quit is asked for before the second message is posted, yet it must come out after both.
  PostQuitMessage(3);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 2, 0));

  // The filter reaches past the older WM_USER + 1, and PM_NOREMOVE leaves the match in place for
  // the next peek to find again.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
  EXPECT_EQ(WM_USER + 2, msg.message);
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(2u, msg.wParam);
  EXPECT_EQ(TRUE, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_USER + 1, msg.message);
  EXPECT_EQ(FALSE, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_QUIT, msg.message);
  EXPECT_EQ(3u, msg.wParam);
  // Quit is delivered once; after that the queue is empty.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  EXPECT_FALSE(TranslateMessage(&msg));
  EXPECT_EQ(0, DispatchMessageW(&msg));
  // A bad window handle gives -1, not 0, which is why a loop has to test for a result above 0.
  EXPECT_EQ(-1, GetMessageW(&msg, reinterpret_cast<HWND>(1), 0, 0));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
}

}  // namespace

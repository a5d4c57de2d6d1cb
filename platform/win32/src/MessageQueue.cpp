// One queue per thread that asked for one, found by thread id for posting.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Immortal.h"
#include "LastError.h"
#include "ThreadApi.h"
#include "WinUser.h"
#include "QnMutex.h"

namespace {

// Posted messages in arrival order, with the quit request kept beside them. Any thread may post,
// but Take is reached only through the calling thread's t_queue, so a queue has one waiter at most
// and notify_one is enough.
class ThreadQueue {
 public:
  bool Post(const MSG& message) {
    {
      qn::MutexScope lock(m_mutex);
      if (m_messages.size() >= kMaxPostedMessages) return false;
      m_messages.push_back(message);
    }
    m_ready.notify_one();
    return true;
  }

  void Quit(int exitCode) {
    {
      qn::MutexScope lock(m_mutex);
      // Held outside m_messages, so it takes no slot of the limit; a second call before it is read
      // replaces the exit code.
      m_quitCode = exitCode;
    }
    m_ready.notify_one();
  }

  // The first message within the filter (or the quit request once nothing
  // else matches); waits for one when `wait`.
  bool Take(MSG& out, UINT filterMin, UINT filterMax, bool remove, bool wait) {
    qn::MutexScope lock(m_mutex);
    for (;;) {
      for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
        // Messages outside the filter keep their place: with 0x400 and 0x401 queued and a filter
        // of 0x401 to 0x401, the second is taken and the first stays at the front.
        if (!Matches(it->message, filterMin, filterMax)) continue;
        out = *it;
        if (remove) m_messages.erase(it);
        return true;
      }
      // The filter is not applied to the quit request, so WM_QUIT can come back whatever range was
      // asked for.
      if (m_quitCode) {
        out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(*m_quitCode), 0, GetTickCount(), {0, 0}};
        if (remove) m_quitCode.reset();
        return true;
      }
      if (!wait) return false;
      // A wake-up does not mean that a matching message came, so the loop scans again from the
      // front.
      lock.Wait(m_ready);
    }
  }

 private:
  static bool Matches(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
  }

  qn::Mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<MSG> m_messages QN_GUARDED_BY(m_mutex);
  std::optional<int> m_quitCode QN_GUARDED_BY(m_mutex);
};

class QueueDirectory {
 public:
  static QueueDirectory& Instance() {
    static qn::Immortal<QueueDirectory> directory;
    return directory.get();
  }
  void Add(DWORD threadId, std::shared_ptr<ThreadQueue> queue) {
    qn::MutexScope lock(m_mutex);
    m_queues[threadId] = std::move(queue);
  }
  void Remove(DWORD threadId) {
    std::shared_ptr<ThreadQueue> gone;  // released outside the lock
    qn::MutexScope lock(m_mutex);
    if (auto it = m_queues.find(threadId); it != m_queues.end()) {
      gone = std::move(it->second);
      m_queues.erase(it);
    }
  }
  // The shared pointer keeps the queue alive for a poster even if its thread ends between the
  // look-up and the post.
  std::shared_ptr<ThreadQueue> Find(DWORD threadId) {
    qn::MutexScope lock(m_mutex);
    auto it = m_queues.find(threadId);
    return it == m_queues.end() ? nullptr : it->second;
  }

 private:
  qn::Mutex m_mutex;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> m_queues QN_GUARDED_BY(m_mutex);
};

// The calling thread's queue, made on first use and withdrawn when the thread ends.
class OwnQueue {
 public:
  // Without this, a post to an ended thread would still find a queue that nobody reads. A thread
  // that never used its queue has no entry to withdraw.
  ~OwnQueue() {
    if (m_queue) QueueDirectory::Instance().Remove(m_threadId);
  }
  ThreadQueue& Get() {
    if (!m_queue) {
      m_queue = std::make_shared<ThreadQueue>();
      m_threadId = GetCurrentThreadId();
      QueueDirectory::Instance().Add(m_threadId, m_queue);
    }
    return *m_queue;
  }

 private:
  std::shared_ptr<ThreadQueue> m_queue;
  DWORD m_threadId = 0;
};

thread_local OwnQueue t_queue;

// Even a peek creates the queue, and only then can other threads post to this one. *lpMsg is
// written only when a message was found.
bool ReadMessage(LPMSG lpMsg, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  MSG message{};
  const bool got = t_queue.Get().Take(message, filterMin, filterMax, remove, wait);
  if (got) *lpMsg = message;
  return got;
}

}  // namespace

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> queue = QueueDirectory::Instance().Find(idThread);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (!queue->Post(MSG{nullptr, Msg, wParam, lParam, GetTickCount(), {0, 0}})) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return TRUE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_NOACCESS);
    // The BOOL has three answers: -1 for a failure, 0 for WM_QUIT, 1 for other messages. A loop
    // that tests only for nonzero takes -1 for a message.
    return -1;
  }
  if (hWnd != nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  ReadMessage(lpMsg, wMsgFilterMin, wMsgFilterMax, true, true);
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (hWnd != nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // WM_QUIT counts as a message here and gives TRUE; without PM_REMOVE it stays pending.
  return ReadMessage(lpMsg, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

void PostQuitMessage(int nExitCode) { t_queue.Get().Quit(nExitCode); }

BOOL TranslateMessage(const MSG* /*lpMsg*/) { return FALSE; }

LRESULT DispatchMessageW(const MSG* /*lpMsg*/) { return 0; }

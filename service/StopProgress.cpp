/*
 * Repeats the stop-pending status from a thread of its own while the object lives; the destructor
 * sets m_done, wakes the thread and joins it.
 */
#include "StopProgress.h"

StopProgress::StopProgress(CAtlServiceModule& module, std::chrono::milliseconds hint, std::chrono::milliseconds bound)
    : m_module(module), m_hint(static_cast<DWORD>(hint.count())), m_deadline(std::chrono::steady_clock::now() + bound) {
  if (m_module.m_bService) m_thread = std::thread(&StopProgress::Report, this);
}

StopProgress::~StopProgress() {
  {
    // The lock ends before the join: Report needs the mutex to leave its wait and see m_done.
    qn::MutexScope lock(m_mutex);
    m_done = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void StopProgress::Report() {
  qn::MutexScope lock(m_mutex);
  for (DWORD checkPoint = 1; !m_done && std::chrono::steady_clock::now() < m_deadline; ++checkPoint) {
    m_module.SetServiceStatus(SERVICE_STOP_PENDING, checkPoint, m_hint);
    const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // A wake-up without m_done goes back to waiting for the same `next`, so it does not bring the
    // following check point forward.
    while (!m_done && lock.WaitUntil(m_changed, next) == std::cv_status::no_timeout) {
    }
  }
}

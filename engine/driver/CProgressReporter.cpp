/*
 * Shows a pass's progress in one of two ways. On a terminal, a thread redraws a single status line
 * about every 250 ms; elsewhere each successful item gets a line of its own. m_mutex covers the
 * count, the finished flag and the output, and the detail callback runs while it is held, so that
 * callback must not call back into the reporter.
 */
#include "CProgressReporter.h"

#include <chrono>

#include <unistd.h>

CProgressReporter::CProgressReporter(std::FILE* out, std::string pass, size_t total, Detail detail)
    : m_out(out),
      m_pass(std::move(pass)),
      m_total(total),
      m_detail(std::move(detail)),
      m_terminal(isatty(fileno(out)) == 1) {
  if (m_terminal) m_thread = std::thread([this] { Run(); });
}

CProgressReporter::~CProgressReporter() { Finish(); }

void CProgressReporter::ItemDone(const std::string& name, const std::string& failure) {
  std::lock_guard lock(m_mutex);
  ++m_done;
  if (!failure.empty()) {
    // A failure gets its own line that stays on the screen.
    std::fprintf(m_out, "%s%s: %s failed: %s\n", m_terminal ? "\r\033[K" : "", m_pass.c_str(), name.c_str(),
                 failure.c_str());
  } else if (!m_terminal) {
    std::fprintf(m_out, "%s: %zu/%zu done (%s), %s\n", m_pass.c_str(), m_done, m_total, name.c_str(),
                 m_detail ? m_detail().c_str() : "");
  }
  if (m_terminal) Redraw();
  std::fflush(m_out);
}

void CProgressReporter::Finish() {
  {
    std::lock_guard lock(m_mutex);
    // The destructor calls this again after an explicit Finish, which must not print a second
    // final line.
    if (m_finished) return;
    m_finished = true;
    if (m_terminal) {
      Redraw();
      std::fputc('\n', m_out);
      std::fflush(m_out);
    }
  }
  // Outside the lock, because Run needs the mutex to wake and end; joining while holding it would
  // deadlock.
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CProgressReporter::Redraw() {
  std::fprintf(m_out, "\r\033[K%s: %zu/%zu done, %s", m_pass.c_str(), m_done, m_total,
               m_detail ? m_detail().c_str() : "");
  std::fflush(m_out);
}

void CProgressReporter::Run() {
  std::unique_lock lock(m_mutex);
  while (!m_finished) {
    Redraw();
    m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_finished; });
  }
}

// The progress line of a pass, on the terminal's error stream: the pass, the
// items done of all and a live detail (folders seen, counters so far). On a
// terminal the line is redrawn in place a few times a second; otherwise one
// line is written per finished item, so that logs of the job stay readable.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CProgressReporter {
 public:
  using Detail = std::function<std::string()>;

  CProgressReporter(std::FILE* out, std::string pass, size_t total, Detail detail);
  ~CProgressReporter();
  CProgressReporter(const CProgressReporter&) = delete;
  CProgressReporter& operator=(const CProgressReporter&) = delete;

  // A worker finished an item; `failure` is empty when it succeeded.
  void ItemDone(const std::string& name, const std::string& failure);
  // Draws the final line and ends the redrawing.
  void Finish();

 private:
  void Redraw();  // under m_mutex
  void Run();

  std::FILE* m_out;
  const std::string m_pass;
  const size_t m_total;
  const Detail m_detail;
  const bool m_terminal;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  size_t m_done = 0;
  bool m_finished = false;
  std::thread m_thread;
};

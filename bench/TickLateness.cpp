/*
 * Times a repeating timer with an elapsed-time clock and turns the gaps between its ticks into
 * benchmark counters.
 */
#include "TickLateness.h"

#include <algorithm>

TickLateness::TickLateness() {
  m_ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&m_ticker, &QTimer::timeout, [this] {
    const qint64 now = m_clock.nsecsElapsed();
    // A 75 ms gap is kept as 65; an early tick as 0.
    if (m_open && m_lastTick) m_late.push_back(std::max(0.0, (now - *m_lastTick) / 1e6 - kTickMs));
    m_lastTick = now;
  });
  m_clock.start();
  m_ticker.start(kTickMs);
}

void TickLateness::Report(benchmark::State& state) {
  std::sort(m_late.begin(), m_late.end());
  state.counters["ticks"] = static_cast<double>(m_late.size());
  state.counters["max_late_ms"] = m_late.empty() ? 0 : m_late.back();
  // Indexes the sorted list: 200 samples give index 198.
  state.counters["p99_late_ms"] = m_late.empty() ? 0 : m_late[std::min(m_late.size() - 1, m_late.size() * 99 / 100)];
  state.counters["ticks_over_50ms"] =
      static_cast<double>(std::count_if(m_late.begin(), m_late.end(), [](double ms) { return ms > 50; }));
}

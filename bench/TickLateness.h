// The lateness of each tick of a 10 ms timer on the GUI thread while open: the
// time since the tick before, less 10 ms. The configuration program's benches
// measure with it how long their pages hold the GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

class TickLateness {
 public:
  static constexpr int kTickMs = 10;

  TickLateness();
  void Open() { m_open = true; }
  void Close() { m_open = false; }
  void Stop() { m_ticker.stop(); }
  // The ticks kept, the latest, the 99th percentile and those over 50 ms.
  void Report(benchmark::State& state);

 private:
  QTimer m_ticker;
  QElapsedTimer m_clock;
  std::optional<qint64> m_lastTick;
  std::vector<double> m_late;
  bool m_open = false;
};

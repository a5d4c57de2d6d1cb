/*
 * Counts successful calls made by several threads through one shared interface pointer; the atomic
 * total is read only after every thread has been joined, and a deadline already past gives zero.
 */
#include "ContinuousModeReads.h"

#include <atomic>
#include <thread>
#include <vector>

namespace qn::test {

long CountContinuousModeReads(ITarvelControl* control, std::chrono::system_clock::time_point end) {
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      VARIANT_BOOL value = VARIANT_FALSE;
      while (std::chrono::system_clock::now() < end)
        if (SUCCEEDED(control->get_ContinuousMode(&value))) ++calls;
    });
  for (std::thread& thread : threads) thread.join();
  return calls.load();
}

}  // namespace qn::test

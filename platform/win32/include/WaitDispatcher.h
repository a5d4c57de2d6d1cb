// The one lock and condition behind every wait of the process.
#pragma once

#include <condition_variable>
#include <mutex>

#include "QnMutex.h"

namespace qn {

// An object changes its signal state under Mutex() and then calls NotifyAll().
class WaitDispatcher {
 public:
  static qn::Mutex& Mutex();
  static void NotifyAll();
  static std::condition_variable& Condition();
};

}  // namespace qn

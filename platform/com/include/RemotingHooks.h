// Where calls from other processes run. By default every call that no thread
// of this process waits for (see below) runs on the runtime's pool of threads
// (the multithreaded apartment). A process whose objects live on a GUI thread
// installs a dispatcher that posts the work to that thread's event loop, so
// that an idle GUI thread receives incoming calls there.
//
// A thread blocked in an outgoing call always serves, itself and nested, the
// calls made back on behalf of that call, and nothing else.
#pragma once

#include <functional>

namespace qn {

using IncomingCallDispatcher = std::function<void(std::function<void()> call)>;

// Installs `dispatcher` (an empty one restores the pool). Each call handed to
// it must be run exactly once.
void SetIncomingCallDispatcher(IncomingCallDispatcher dispatcher);

}  // namespace qn

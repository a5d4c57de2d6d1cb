/*
 * call_once makes concurrent first callers wait until g_mime_init has finished.
 */
#include "GMimeRef.h"

#include <mutex>

namespace qn::mime {

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace qn::mime

// MAPI start-up. The store needs no process-wide set-up of its own, so the
// calls only keep MAPI's count of initialisations.
#include <atomic>

#include "MapiX.h"

namespace {
std::atomic<int> g_initCount{0};  // process-wide, as MAPI's own
}

HRESULT MAPIInitialize(LPVOID lpMapiInit) {
  if (lpMapiInit) {
    const auto* init = static_cast<const MAPIINIT_0*>(lpMapiInit);
    if (init->ulVersion != MAPI_INIT_VERSION) return MAPI_E_VERSION;
    if (init->ulFlags & ~(MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT | MAPI_NT_SERVICE))
      return MAPI_E_UNKNOWN_FLAGS;
  }
  g_initCount.fetch_add(1);
  return S_OK;
}

void MAPIUninitialize() {
  int count = g_initCount.load();
  while (count > 0 && !g_initCount.compare_exchange_weak(count, count - 1)) {
  }
}

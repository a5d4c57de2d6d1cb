// A probe library built like a deliverable: it holds a pointer in its own
// count table and reports what that table says.
#include "CQnAutoPtr.h"

namespace {
CQnAutoPtr<int, ItemAlloc<int>> g_held;
}

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT void ProbeHold(int* p) { g_held.Reset(p); }

// Gives the pointer up without freeing it.
PROBE_EXPORT int* ProbeDrop() { return g_held.Detach(); }

PROBE_EXPORT LONG ProbeCount(const void* p) { return CQnRefCountTable::GetCount(p); }

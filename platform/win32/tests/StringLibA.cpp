// A small library with its own string table (built like a deliverable).
#include <string>

#include "StringTable.h"

extern "C" __attribute__((visibility("default"))) void StringLibALoad(UINT id, std::u16string* out) {
  *out = qn::LoadModuleString(id);
}

extern "C" __attribute__((visibility("default"))) HINSTANCE StringLibAInstance() { return qn::GetModuleInstance(); }

/*
 * Looks up string resources in tables that modules register under their HINSTANCE. LoadStringW
 * finds the module's table, searches it by id and copies the text out, or hands back a pointer to
 * it. The registry stores only pointers, so a module's entries must stay in memory while
 * registered and while a lookup is using them.
 */
#include "StringTable.h"

#include <dlfcn.h>
#include <sys/auxv.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "Immortal.h"
#include "LastError.h"
#include "QnMutex.h"

namespace qn {
namespace {

struct Table {
  const StringTableEntry* entries;
  size_t count;
};

// The tables of the modules loaded in this process, by HINSTANCE: process-wide
// by nature, like the loader's own module list.
class TableRegistry {
 public:
  static TableRegistry& Instance() {
    static Immortal<TableRegistry> registry;
    return registry.get();
  }
  void Add(HINSTANCE module, Table table) {
    qn::MutexScope lock(m_mutex);
    // Registering a module again replaces its table.
    m_tables[module] = table;
  }
  void Remove(HINSTANCE module) {
    qn::MutexScope lock(m_mutex);
    m_tables.erase(module);
  }
  bool Find(HINSTANCE module, Table& table) const {
    qn::MutexScope lock(m_mutex);
    auto it = m_tables.find(module);
    if (it == m_tables.end()) return false;
    table = it->second;
    return true;
  }

 private:
  mutable qn::Mutex m_mutex;
  std::map<HINSTANCE, Table> m_tables QN_GUARDED_BY(m_mutex);
};

// The executable's HINSTANCE: the module holding the program's entry point.
HINSTANCE ExecutableInstance() {
  // The kernel passes the program's entry address in the auxiliary vector; it lies inside the
  // executable, whichever module this code is in.
  static const HINSTANCE exe = ModuleFromAddress(reinterpret_cast<const void*>(getauxval(AT_ENTRY)));
  return exe;
}

}  // namespace

// The entries must be in ascending order of id, because FindString searches by halves and would
// miss strings in an unsorted table.
void RegisterStringTable(HINSTANCE module, const StringTableEntry* sortedEntries, size_t count) {
  TableRegistry::Instance().Add(module, Table{sortedEntries, count});
}

void UnregisterStringTable(HINSTANCE module) { TableRegistry::Instance().Remove(module); }

HINSTANCE ModuleFromAddress(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0) return nullptr;
  // The load address is the same for any address within a module, which makes it usable as the
  // module's key.
  return info.dli_fbase;
}

bool FindString(const StringTableEntry* entries, size_t count, UINT id, std::u16string_view& text) {
  const StringTableEntry* end = entries + count;
  const StringTableEntry* it =
      std::lower_bound(entries, end, id, [](const StringTableEntry& e, UINT key) { return e.id < key; });
  // lower_bound stops at the first id not below the wanted one, so a gap in the ids shows up as a
  // different id here.
  if (it == end || it->id != id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  text = std::u16string_view(it->text, it->length);
  return true;
}

}  // namespace qn

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  qn::Table table{};
  if (!qn::TableRegistry::Instance().Find(hInstance ? hInstance : qn::ExecutableInstance(), table)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return 0;
  }
  std::u16string_view text;
  if (!qn::FindString(table.entries, table.count, uID, text)) {
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return 0;
  }
  // In this mode lpBuffer is really the address of a pointer. The caller must go by the returned
  // length and not expect a terminating zero.
  if (cchBufferMax == 0) {  // a read-only pointer to the text itself
    *reinterpret_cast<LPCWSTR*>(lpBuffer) = text.data();
    return static_cast<int>(text.size());
  }
  // One place is kept for the zero: ten characters into a buffer of five give four and the zero,
  // and 4 is returned.
  const size_t n = std::min(text.size(), static_cast<size_t>(cchBufferMax - 1));
  text.copy(lpBuffer, n);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

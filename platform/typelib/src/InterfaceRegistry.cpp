// The process-wide table behind RegisterLibrary/LookupInterface.
#include "InterfaceRegistry.h"

#include <unordered_map>

#include "QnMutex.h"

namespace qn::typelib {

namespace {

class InterfaceTable {
 public:
  InterfaceTable() {
    for (const InterfaceInfo* info : {&kIUnknownInfo, &kIDispatchInfo, &kIEnumVARIANTInfo}) {
      m_byIid.emplace(*info->iid, info);
    }
  }

  void Add(const LibraryInfo& library) {
    qn::WriterScope lock(m_mutex);
    for (uint16_t i = 0; i < library.interfaceCount; ++i) {
      m_byIid.emplace(*library.interfaces[i]->iid, library.interfaces[i]);
    }
  }

  const InterfaceInfo* Find(REFIID iid) const {
    qn::ReaderScope lock(m_mutex);
    auto it = m_byIid.find(iid);
    return it == m_byIid.end() ? nullptr : it->second;
  }

 private:
  mutable qn::SharedMutex m_mutex;
  std::unordered_map<GUID, const InterfaceInfo*> m_byIid QN_GUARDED_BY(m_mutex);
};

// Built on first use: generated headers register from static initialisers of
// other shared libraries, whose order against this one is not fixed.
InterfaceTable& Table() {
  static InterfaceTable table;
  return table;
}

}  // namespace

void RegisterLibrary(const LibraryInfo& library) { Table().Add(library); }

const InterfaceInfo* LookupInterface(REFIID iid) { return Table().Find(iid); }

}  // namespace qn::typelib

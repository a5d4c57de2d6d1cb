#include "ExportTable.h"

#include <vector>

#include "Immortal.h"

namespace qn {

ExportTable& ExportTable::Instance() { return Immortal<ExportTable>(); }

uint64_t ExportTable::Export(IUnknown* identity, uint64_t connectionId,
                             const std::shared_ptr<StaApartment>& apartment) {
  std::lock_guard lock(mutex_);
  auto found = idsByIdentity_.find(identity);
  if (found != idsByIdentity_.end()) {
    ++entries_[found->second].refsByConnection[connectionId];
    return found->second;
  }
  const uint64_t id = nextId_++;
  identity->AddRef();
  Entry& entry = entries_[id];
  entry.object = AdoptComRef(identity);
  entry.apartment = apartment;
  entry.refsByConnection[connectionId] = 1;
  idsByIdentity_[identity] = id;
  return id;
}

std::shared_ptr<IUnknown> ExportTable::Find(uint64_t objectId, uint64_t connectionId) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(objectId);
  if (found == entries_.end() || !found->second.refsByConnection.contains(connectionId)) return nullptr;
  return found->second.object;
}

std::shared_ptr<StaApartment> ExportTable::ApartmentOf(uint64_t objectId) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(objectId);
  return found == entries_.end() ? nullptr : found->second.apartment.lock();
}

bool ExportTable::Release(uint64_t objectId, uint64_t connectionId, uint32_t count) {
  std::shared_ptr<IUnknown> released;  // let go outside the lock: the object may call out
  std::lock_guard lock(mutex_);
  auto found = entries_.find(objectId);
  if (found == entries_.end()) return false;
  auto refs = found->second.refsByConnection.find(connectionId);
  if (refs == found->second.refsByConnection.end() || refs->second < count) return false;
  refs->second -= count;
  if (refs->second == 0) found->second.refsByConnection.erase(refs);
  if (found->second.refsByConnection.empty()) {
    released = std::move(found->second.object);
    idsByIdentity_.erase(released.get());
    entries_.erase(found);
  }
  return true;
}

void ExportTable::DropConnection(uint64_t connectionId) {
  std::vector<std::shared_ptr<IUnknown>> released;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      it->second.refsByConnection.erase(connectionId);
      if (it->second.refsByConnection.empty()) {
        idsByIdentity_.erase(it->second.object.get());
        released.push_back(std::move(it->second.object));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

size_t ExportTable::ExportedCount() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace qn

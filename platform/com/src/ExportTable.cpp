/*
 * Keeps objects alive while other processes refer to them, with one COM reference per object
 * however many remote ones are counted. Export finds or makes the id, and Release and
 * DropConnection take counts away. When an object's last connection is gone, its entry and its
 * identity record go together under the mutex, while the COM reference is dropped after unlocking.
 */
#include "ExportTable.h"

#include <vector>

#include "Connection.h"
#include "Immortal.h"

namespace qn {

ExportTable& ExportTable::Instance() { return ImmortalInstance<ExportTable>(); }

uint64_t ExportTable::Export(IUnknown* identity, const Connection& connection,
                             const std::shared_ptr<StaApartment>& apartment) {
  qn::MutexScope lock(m_mutex);
  // Looked at under the lock: a connection that ends marks itself dead before
  // it drops its references here, so either this reference is dropped with
  // the others or it is never counted.
  if (!connection.Alive()) return 0;
  const uint64_t connectionId = connection.Id();
  auto found = m_idsByIdentity.find(identity);
  if (found != m_idsByIdentity.end()) {
    // A connection new to this object starts from 0 here. Exported twice to connection 5 and once
    // to 6, an object has one id and the counts {5: 2, 6: 1}; releasing 2 for connection 5 leaves
    // it held by 6.
    ++m_entries[found->second].refsByConnection[connectionId];
    return found->second;
  }
  const uint64_t id = m_nextId++;
  identity->AddRef();
  Entry& entry = m_entries[id];
  entry.object = AdoptComRef(identity);
  entry.apartment = apartment;
  entry.refsByConnection[connectionId] = 1;
  m_idsByIdentity[identity] = id;
  return id;
}

std::shared_ptr<IUnknown> ExportTable::Find(uint64_t objectId, uint64_t connectionId) {
  qn::MutexScope lock(m_mutex);
  auto found = m_entries.find(objectId);
  // An id exported only to another connection is treated like an unknown one.
  if (found == m_entries.end() || !found->second.refsByConnection.contains(connectionId)) return nullptr;
  return found->second.object;
}

std::shared_ptr<StaApartment> ExportTable::ApartmentOf(uint64_t objectId) {
  qn::MutexScope lock(m_mutex);
  auto found = m_entries.find(objectId);
  // Null also when the object has no apartment or its apartment has ended, as the entry holds only
  // a weak reference.
  return found == m_entries.end() ? nullptr : found->second.apartment.lock();
}

bool ExportTable::Release(uint64_t objectId, uint64_t connectionId, uint32_t count) {
  std::shared_ptr<IUnknown> released;  // let go outside the lock: the object may call out
  qn::MutexScope lock(m_mutex);
  auto found = m_entries.find(objectId);
  if (found == m_entries.end()) return false;
  auto refs = found->second.refsByConnection.find(connectionId);
  // Giving back too many changes nothing: with 2 held, a count of 3 fails and the 2 remain.
  if (refs == found->second.refsByConnection.end() || refs->second < count) return false;
  refs->second -= count;
  if (refs->second == 0) found->second.refsByConnection.erase(refs);
  if (found->second.refsByConnection.empty()) {
    released = std::move(found->second.object);
    // The address must leave the map while the object still exists; otherwise a new object at the
    // same address would be given the old id.
    m_idsByIdentity.erase(released.get());
    m_entries.erase(found);
  }
  return true;
}

void ExportTable::DropConnection(uint64_t connectionId) {
  std::vector<std::shared_ptr<IUnknown>> released;
  {
    qn::MutexScope lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      it->second.refsByConnection.erase(connectionId);
      if (it->second.refsByConnection.empty()) {
        m_idsByIdentity.erase(it->second.object.get());
        released.push_back(std::move(it->second.object));
        it = m_entries.erase(it);
      } else {
        ++it;
      }
    }
  }
}

size_t ExportTable::ExportedCount() {
  qn::MutexScope lock(m_mutex);
  return m_entries.size();
}

void ExportTable::ReleasesQueued() {
  qn::MutexScope lock(m_mutex);
  ++m_queuedReleases;
}

void ExportTable::QueuedReleasesRun() {
  qn::MutexScope lock(m_mutex);
  // Pairs with an earlier ReleasesQueued; the count is unsigned and would wrap below 0.
  if (--m_queuedReleases == 0) m_queuedReleasesRun.notify_all();
}

bool ExportTable::WaitForQueuedReleases(std::chrono::milliseconds bound) {
  qn::MutexScope lock(m_mutex);
  // Fixed once, so early wake-ups do not lengthen the wait. On time-out the count is looked at
  // once more, as it may just have reached 0.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (m_queuedReleases != 0)
    if (lock.WaitUntil(m_queuedReleasesRun, deadline) == std::cv_status::timeout) return m_queuedReleases == 0;
  return true;
}

}  // namespace qn

// SnapshotEnum: a COM enumerator (IEnumConnections, IEnumConnectionPoints)
// over a list taken once; clones share the list and keep their own position.
// The list holds one reference per item and each item handed out gets its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "OCIdl.h"
#include "QnMutex.h"

namespace qn {

// These overloads let the templates below treat both item kinds alike. A CONNECTDATA owns its
// reference through pUnk, which must not be null.
inline void AddRefItem(const CONNECTDATA& item) { item.pUnk->AddRef(); }
inline void ReleaseItem(const CONNECTDATA& item) { item.pUnk->Release(); }
inline void AddRefItem(IConnectionPoint* item) { item->AddRef(); }
inline void ReleaseItem(IConnectionPoint* item) { item->Release(); }

// The enumerated items, each holding one reference until the list goes.
template <typename Item>
class OwnedItems {
 public:
  OwnedItems() = default;
  ~OwnedItems() {
    for (const Item& item : m_items) ReleaseItem(item);
  }
  // A copy would release the same references a second time when it is destroyed.
  OwnedItems(const OwnedItems&) = delete;
  OwnedItems& operator=(const OwnedItems&) = delete;

  void Add(const Item& item) {
    // Growing the vector is the step that can throw, so it comes before AddRef: when memory runs
    // out, no reference has been taken that nobody would release.
    m_items.reserve(m_items.size() + 1);
    AddRefItem(item);
    m_items.push_back(item);
  }
  const std::vector<Item>& Items() const { return m_items; }

 private:
  std::vector<Item> m_items;
};

template <typename IEnum, typename Item>
class SnapshotEnum final : public IEnum {
 public:
  // The new enumerator starts with one reference, which passes to the caller. `ppEnum` must not be
  // null; Clone checks it beforehand.
  static HRESULT Create(std::shared_ptr<const OwnedItems<Item>> items, size_t position, IEnum** ppEnum) {
    *ppEnum = new (std::nothrow) SnapshotEnum(std::move(items), position);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == uuidof<IEnum>()) {
      *ppvObject = static_cast<IEnum*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
  }

  // S_FALSE when fewer than `count` items were left.
  STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    // `fetched` may be left out only for a single item, where S_OK or S_FALSE already tells
    // whether one was delivered.
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    const auto& all = m_items->Items();
    qn::MutexScope lock(m_mutex);
    ULONG n = 0;
    // With 5 items and the position at 3, Next(4) hands out 2, leaves the position at 5 and
    // returns S_FALSE. Slots of `out` past those 2 are not written.
    for (; n < count && m_position < all.size(); ++n, ++m_position) {
      out[n] = all[m_position];
      AddRefItem(out[n]);
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG count) override {
    const size_t size = m_items->Items().size();
    qn::MutexScope lock(m_mutex);
    // Cannot wrap around, because the position never exceeds the size. With 5 items and the
    // position at 3, Skip(4) finds 2 left, stops at 5 and returns S_FALSE; Skip(2) also ends at 5
    // but returns S_OK.
    const size_t left = size - m_position;
    m_position += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }

  STDMETHODIMP Reset() override {
    qn::MutexScope lock(m_mutex);
    m_position = 0;
    return S_OK;
  }

  STDMETHODIMP Clone(IEnum** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    // Held so that the position copied is not one from the middle of another thread's Next.
    qn::MutexScope lock(m_mutex);
    return Create(m_items, m_position, ppEnum);
  }

 private:
  SnapshotEnum(std::shared_ptr<const OwnedItems<Item>> items, size_t position)
      : m_items(std::move(items)), m_position(position) {}
  ~SnapshotEnum() = default;

  std::atomic<ULONG> m_refs{1};
  // Never changed once shared, so clones read it without a lock; only the position needs the
  // mutex.
  const std::shared_ptr<const OwnedItems<Item>> m_items;
  qn::Mutex m_mutex;
  size_t m_position QN_GUARDED_BY(m_mutex);
};

}  // namespace qn

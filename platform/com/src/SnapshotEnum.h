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

namespace qn {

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
    for (const Item& item : items_) ReleaseItem(item);
  }
  OwnedItems(const OwnedItems&) = delete;
  OwnedItems& operator=(const OwnedItems&) = delete;

  void Add(const Item& item) {
    items_.reserve(items_.size() + 1);
    AddRefItem(item);
    items_.push_back(item);
  }
  const std::vector<Item>& Items() const { return items_; }

 private:
  std::vector<Item> items_;
};

template <typename IEnum, typename Item>
class SnapshotEnum final : public IEnum {
 public:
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
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --refs_;
    if (refs == 0) delete this;
    return refs;
  }

  // S_FALSE when fewer than `count` items were left.
  STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    const auto& all = items_->Items();
    std::lock_guard lock(mutex_);
    ULONG n = 0;
    for (; n < count && position_ < all.size(); ++n, ++position_) {
      out[n] = all[position_];
      AddRefItem(out[n]);
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG count) override {
    const size_t size = items_->Items().size();
    std::lock_guard lock(mutex_);
    const size_t left = size - position_;
    position_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }

  STDMETHODIMP Reset() override {
    std::lock_guard lock(mutex_);
    position_ = 0;
    return S_OK;
  }

  STDMETHODIMP Clone(IEnum** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    return Create(items_, position_, ppEnum);
  }

 private:
  SnapshotEnum(std::shared_ptr<const OwnedItems<Item>> items, size_t position)
      : items_(std::move(items)), position_(position) {}
  ~SnapshotEnum() = default;

  std::atomic<ULONG> refs_{1};
  const std::shared_ptr<const OwnedItems<Item>> items_;
  std::mutex mutex_;
  size_t position_;
};

}  // namespace qn

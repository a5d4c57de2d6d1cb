// The shared-ownership pointer of the system.
#pragma once

#include <cstring>
#include <type_traits>

#include "ArrayAlloc.h"
#include "CQnRefCountTable.h"
#include "ItemAlloc.h"
#include "Win32Types.h"

// Shares one object (ItemAlloc) or one zero-filled C-heap buffer (ArrayAlloc).
// The count lives in the deliverable's CQnRefCountTable under the pointee's
// address, so every pointer that holds the same address shares it, however
// the pointers were made; the last release frees the pointee through the
// policy, outside the table's lock.
//
// A pointer object carries no lock of its own: use one from one thread at a
// time, or under its owner's lock.
template <class T, class Alloc = ItemAlloc<T>>
class CQnAutoPtr {
 public:
  CQnAutoPtr() = default;

  // Takes a share of p: the first pointer for an address counts 1.
  explicit CQnAutoPtr(T* p) : Pointee(p) { AddRef(); }

  // Holds p without counting it yet when countPending is true; the count is
  // taken by the first operation on the pointer (access, copy, release).
  CQnAutoPtr(T* p, bool countPending) : Pointee(p), CountPending(countPending) {
    if (!countPending) AddRef();
  }

  CQnAutoPtr(const CQnAutoPtr& other) {
    other.ResolvePending();
    Pointee = other.Pointee;
    Size = other.Size;
    AddRef();
  }

  virtual ~CQnAutoPtr() { Release(); }

  // Shares the other's pointee; holding it already changes nothing. The new
  // share is taken before the old one is given up, so an old pointee that
  // owns the other pointer cannot pull it away mid-assignment.
  T* operator=(const CQnAutoPtr& other) {
    other.ResolvePending();
    ResolvePending();
    if (other.Pointee != Pointee) {
      T* p = other.Pointee;
      ULONG size = other.Size;
      if (p) CQnRefCountTable::AddRef(Key(p));
      Release();
      Pointee = p;
      Size = size;
    }
    return Pointee;
  }

  // Assignment from a raw pointer: takes a share of p unless p is held already.
  T* Reset(T* p) {
    ResolvePending();
    if (p != Pointee) {
      if (p) CQnRefCountTable::AddRef(Key(p));
      Release();
      Pointee = p;
      Size = 0;
    }
    return Pointee;
  }
  T* operator=(T* p) { return Reset(p); }

  // Gives up this pointer's share; the last share frees the pointee. Leaves
  // the pointer empty.
  void Release() {
    ResolvePending();
    T* p = Pointee;
    Pointee = nullptr;
    Size = 0;
    if (p && CQnRefCountTable::Release(Key(p))) Alloc::Free(p);
  }

  // Gives up the held pointee and allocates a new one through the policy:
  // one object, or count zero-filled elements. Null when memory runs out,
  // and the pointer stays empty.
  T* Allocate(ULONG count = 1) {
    Release();
    T* p = Alloc::Allocate(count);
    if (!p) return nullptr;
    try {
      CQnRefCountTable::AddRef(Key(p));
    } catch (...) {
      Alloc::Free(p);
      throw;
    }
    Pointee = p;
    Size = Alloc::kIsArray ? count : 1;
    return p;
  }

  // A buffer of count elements holding a copy of source. Null when memory
  // runs out. A null source leaves the buffer zero-filled.
  T* SetData(const T* source, ULONG count) requires Alloc::kIsArray {
    T* p = Allocate(count);
    if (p && source && count) std::memcpy(p, source, static_cast<size_t>(count) * sizeof(T));
    return p;
  }

  // For a sole owner: hands the pointee over to the caller (free a buffer with
  // free()) and empties the pointer. While other pointers share the pointee
  // nothing changes and the answer is null, since the caller could not own it.
  T* Detach() {
    ResolvePending();
    if (!Pointee || !CQnRefCountTable::ReleaseIfSole(Key(Pointee))) return nullptr;
    T* p = Pointee;
    Pointee = nullptr;
    Size = 0;
    return p;
  }

  T* operator->() const { return Get(); }
  operator T*() const { return Get(); }
  T* Get() const {
    ResolvePending();
    return Pointee;
  }

  // Elements of a buffer allocated through the pointer; 1 for an allocated
  // item; 0 for a pointee handed in as a raw pointer or an empty pointer.
  ULONG GetSize() const { return Size; }

 private:
  // Where the count is kept. For a polymorphic type the address of the whole
  // object, so that pointers typed as a base and as the derived class (whose
  // addresses may differ) still share one count.
  static const void* Key(T* p) {
    if constexpr (std::is_polymorphic_v<T>) {
      return dynamic_cast<const void*>(p);
    } else {
      return static_cast<const void*>(p);
    }
  }

  void AddRef() const {
    if (Pointee) CQnRefCountTable::AddRef(Key(Pointee));
    CountPending = false;
  }

  void ResolvePending() const {
    if (CountPending) AddRef();
  }

  T* Pointee = nullptr;
  ULONG Size = 0;
  mutable bool CountPending = false;
};

// The root of every COM object class: reference count, outer unknown and the
// construction and release hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "Unknwn.h"

// Objects of the multithreaded model: counts change atomically, and the
// object guards its own state (it embeds a CMTLock for that).
class CComMultiThreadModel {};

class CComObjectRootBase {
 public:
  // Set while the object is being destroyed: an AddRef/Release pair made from
  // FinalRelease moves the count around this value and never reaches 0 again.
  static constexpr LONG kDestructing = -(INT32_MAX / 2);

  // Runs once after construction, before the object is handed out; a failure
  // fails the creation with its code. The count is held at 1 meanwhile, so the
  // object may hand itself out and take it back.
  HRESULT FinalConstruct() { return S_OK; }
  // Runs once, when the last reference goes (also after a failed FinalConstruct).
  void FinalRelease() {}

  // The controlling unknown of an aggregated object.
  IUnknown* m_pOuterUnknown = nullptr;

  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) { return m_pOuterUnknown->QueryInterface(iid, ppvObject); }

 protected:
  std::atomic<LONG> m_dwRef{0};
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using _ThreadModel = ThreadModel;

  ULONG InternalAddRef() { return static_cast<ULONG>(++m_dwRef); }
  ULONG InternalRelease() { return static_cast<ULONG>(--m_dwRef); }

  // Holds the count at 1 around FinalConstruct.
  void InternalFinalConstructAddRef() { InternalAddRef(); }
  void InternalFinalConstructRelease() { InternalRelease(); }

  // For tests and diagnostics only: the count may change at any time.
  LONG GetRefCountForTesting() const { return m_dwRef.load(); }
};

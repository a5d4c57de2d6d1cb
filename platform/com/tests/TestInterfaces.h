// Interfaces and hand-written COM objects shared by the runtime's tests and
// its test server library.
#pragma once

#include <atomic>

#include "ObjBase.h"

// A value-returning interface that test objects and sinks implement.
struct ITestValue : IUnknown {
  static constexpr IID kIID = {0x6A1C2E90, 0x3B7D, 0x4C1E, {0x9F, 0x10, 0x2D, 0x5E, 0x41, 0x77, 0xA0, 0x01}};
  STDMETHOD(GetValue)(LONG* value) = 0;

 protected:
  ~ITestValue() = default;
};

// The class served by the test server library.
inline constexpr CLSID CLSID_TestServerObject = {
    0x6A1C2E90, 0x3B7D, 0x4C1E, {0x9F, 0x10, 0x2D, 0x5E, 0x41, 0x77, 0xA0, 0x02}};

// An object with ITestValue that answers a fixed value and counts its references.
class TestValueObject final : public ITestValue {
 public:
  explicit TestValueObject(LONG value, std::atomic<int>* destroyed = nullptr)
      : m_value(value), m_destroyed(destroyed) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (riid == IID_IUnknown || riid == ITestValue::kIID) {
      *ppvObject = static_cast<ITestValue*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) {
      if (m_destroyed != nullptr) ++*m_destroyed;
      delete this;
    }
    return refs;
  }
  STDMETHODIMP GetValue(LONG* value) override {
    *value = m_value;
    return S_OK;
  }

  ULONG Refs() const { return m_refs; }

 private:
  ~TestValueObject() = default;
  std::atomic<ULONG> m_refs{1};
  const LONG m_value;
  std::atomic<int>* const m_destroyed;
};

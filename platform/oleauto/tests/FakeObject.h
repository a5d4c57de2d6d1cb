// A tiny COM object for the tests: counts references, answers IUnknown and
// (optionally) IDispatch, and serves one value property.
#pragma once

#include "OleAuto.h"
#include "Unknwn.h"

namespace qn::test {

class FakeObject final : public IDispatch {
 public:
  explicit FakeObject(bool dispatch = true) : m_dispatch(dispatch) { VariantInit(&m_value); }
  ~FakeObject() { VariantClear(&m_value); }
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  // Lives on the test's stack: the count is only observed, never frees.
  ULONG Refs() const { return m_refs; }
  VARIANT& Value() { return m_value; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || (m_dispatch && riid == IID_IDispatch)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || m_value.vt == VT_EMPTY) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &m_value);
  }

 private:
  bool m_dispatch;
  ULONG m_refs = 1;
  VARIANT m_value;
};

}  // namespace qn::test

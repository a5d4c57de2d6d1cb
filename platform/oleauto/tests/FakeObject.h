// A tiny COM object for the tests: counts references, answers IUnknown and
// (optionally) IDispatch, and serves one value property.
#pragma once

#include "OleAuto.h"
#include "Unknwn.h"

namespace qn::test {

class FakeObject final : public IDispatch {
 public:
  explicit FakeObject(bool dispatch = true) : dispatch_(dispatch) { VariantInit(&value_); }
  ~FakeObject() { VariantClear(&value_); }
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  // Lives on the test's stack: the count is only observed, never frees.
  ULONG refs() const { return refs_; }
  VARIANT& value() { return value_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || (dispatch_ && riid == IID_IDispatch)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || value_.vt == VT_EMPTY) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &value_);
  }

 private:
  bool dispatch_;
  ULONG refs_ = 1;
  VARIANT value_;
};

}  // namespace qn::test

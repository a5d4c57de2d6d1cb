// A small object behind ITestDerived (and so ITestSimple and the imported
// ITestBase) whose IDispatch comes from IDispatchImpl, plus an observer that
// implements the custom ITestObserver. Both count their references so that
// the tests can see that late binding leaks none.
#pragma once

#include <atomic>
#include <string>

#include "IDispatchImpl.h"
#include "OleAuto.h"
#include "TypelibTest.h"

// Provides two COM objects with predictable behaviour for calls made through IDispatch. Neither
// deletes itself when its count reaches zero; each starts with one reference, standing for the C++
// variable that holds it, so the count can be read at any time. The main object keeps simple state
// that setters write and getters hand back, while its methods return values that can be worked out
// by hand. It holds a counted reference to the observer it is given, so that observer must stay
// alive until it is replaced or the object is destroyed.
class CTestObserver : public ITestObserver {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ITestObserver) {
      *ppv = static_cast<ITestObserver*>(this);
      // The reference belongs to whoever asked. For an interface argument, the dispatch code
      // releases it once the call is over.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(put_Changed)(ITestDerived*) override { return S_OK; }

  std::atomic<ULONG> refs{1};
};

class CTestObject : public IDispatchImpl<ITestDerived> {
 public:
  // Gives up what the setters stored: the copied VARIANT and the reference taken in
  // putref_Observer.
  ~CTestObject() {
    VariantClear(&item);
    if (observer != nullptr) observer->Release();
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    // The interfaces form a single inheritance chain, so one pointer serves for each of these
    // IIDs.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITestBase || riid == IID_ITestSimple ||
        riid == IID_ITestDerived) {
      *ppv = static_cast<ITestDerived*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }

  // ITestBase
  STDMETHOD(get_Count)(LONG* pVal) override {
    *pVal = count;
    return S_OK;
  }
  STDMETHOD(put_Count)(LONG newVal) override {
    count = newVal;
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    count = 0;
    return S_OK;
  }

  // ITestSimple
  STDMETHOD(get_Name)(BSTR* pVal) override {
    *pVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHOD(put_Name)(BSTR newVal) override {
    // A null BSTR stands for an empty string. SysStringLen gives 0 for it, and the literal keeps a
    // null pointer away from assign.
    name.assign(newVal ? newVal : u"", SysStringLen(newVal));
    return S_OK;
  }
  STDMETHOD(Add)(LONG a, LONG b, LONG* pSum) override {
    *pSum = a + b;
    return S_OK;
  }
  STDMETHOD(Scale)(double factor, LONG times, double* pVal) override {
    *pVal = factor * times;
    return S_OK;
  }
  STDMETHOD(get_Color)(TestColor* pVal) override {
    *pVal = color;
    return S_OK;
  }
  STDMETHOD(put_Color)(TestColor newVal) override {
    color = newVal;
    return S_OK;
  }
  // VariantCopy clears its destination first, so pVal must already be an initialised VARIANT.
  STDMETHOD(Echo)(VARIANT value, VARIANT* pVal) override { return VariantCopy(pVal, &value); }
  // Hands the argument back as the HRESULT, so a test can pick the code the method returns,
  // success codes included.
  STDMETHOD(Fail)(LONG hr) override { return hr; }
  STDMETHOD(get_Flag)(VARIANT_BOOL* pVal) override {
    *pVal = flag;
    return S_OK;
  }
  STDMETHOD(put_Flag)(VARIANT_BOOL newVal) override {
    // Accepts just -1 and 0, so a raw 1 arriving unchanged can be told apart from one normalised
    // to VARIANT_TRUE.
    if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
    flag = newVal;
    return S_OK;
  }
  STDMETHOD(get_Item)(BSTR key, VARIANT* pVal) override {
    // One key is remembered at a time, and asking for another one fails.
    if (itemKey != std::u16string(key ? key : u"", SysStringLen(key))) return E_INVALIDARG;
    return VariantCopy(pVal, &item);
  }
  STDMETHOD(put_Item)(BSTR key, VARIANT newVal) override {
    itemKey.assign(key ? key : u"", SysStringLen(key));
    return VariantCopy(&item, &newVal);
  }
  STDMETHOD(get_Observer)(ITestObserver** pVal) override {
    *pVal = observer;
    if (observer != nullptr) observer->AddRef();
    return S_OK;
  }
  STDMETHOD(putref_Observer)(ITestObserver* newVal) override {
    // The new reference is taken before the old one is dropped, so setting the same observer again
    // cannot bring its count to zero in between.
    if (newVal != nullptr) newVal->AddRef();
    if (observer != nullptr) observer->Release();
    observer = newVal;
    return S_OK;
  }
  // With 3 and "hello", a becomes the length 5 and b becomes "was 3". The old string is freed
  // before it is replaced, as the rules for an in/out BSTR demand.
  STDMETHOD(Swap)(LONG* a, BSTR* b) override {
    const LONG old = *a;
    *a = static_cast<LONG>(SysStringLen(*b));
    SysFreeString(*b);
    // Forms a single character, so the old value must be from 0 to 9 to read as a digit.
    const std::u16string text = std::u16string(u"was ") + static_cast<char16_t>(u'0' + old);
    *b = SysAllocString(text.c_str());
    return S_OK;
  }
  STDMETHOD(Sum)(SAFEARRAY* data, ULONG* pVal) override {
    BYTE* bytes = nullptr;
    HRESULT hr = SafeArrayAccessData(data, reinterpret_cast<void**>(&bytes));
    if (FAILED(hr)) return hr;
    ULONG sum = 0;
    for (ULONG i = 0; i < data->rgsabound[0].cElements; ++i) sum += bytes[i];
    // An array that stays locked cannot be destroyed by its owner.
    SafeArrayUnaccessData(data);
    *pVal = sum;
    return S_OK;
  }
  STDMETHOD(Given)(VARIANT v, VARIANT_BOOL* pGiven) override {
    const bool missing = v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
    *pGiven = missing ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  STDMETHOD(get_Value)(LONG* pVal) override {
    *pVal = count;
    return S_OK;
  }
  STDMETHOD(NoId)(LONGLONG* pVal) override {
    *pVal = 1LL << 40;
    return S_OK;
  }
  STDMETHOD(Small)(SHORT s, BYTE b, float f, DATE d, ULONGLONG u, BSTR text, double* pVal) override {
    lastText.assign(text ? text : u"", SysStringLen(text));
    *pVal = s + b + f + d + static_cast<double>(u);
    return S_OK;
  }

  // ITestDerived
  STDMETHOD(Twice)(LONG v, LONG* pVal) override {
    *pVal = 2 * v;
    return S_OK;
  }
  STDMETHOD(get_Self)(ITestDerived** pVal) override {
    *pVal = this;
    // The returned pointer carries a reference that the caller has to release.
    AddRef();
    return S_OK;
  }
  STDMETHOD(TakeSelf)(ITestDerived* p, VARIANT_BOOL* pSame) override {
    *pSame = p == static_cast<ITestDerived*>(this) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Creates a new array on each call and passes ownership to the caller.
  STDMETHOD(get_Bytes)(SAFEARRAY** pVal) override {
    *pVal = SafeArrayCreateVector(VT_UI1, 0, 3);
    if (*pVal == nullptr) return E_OUTOFMEMORY;
    BYTE* bytes = nullptr;
    SafeArrayAccessData(*pVal, reinterpret_cast<void**>(&bytes));
    bytes[0] = 1;
    bytes[1] = 2;
    bytes[2] = 250;
    SafeArrayUnaccessData(*pVal);
    return S_OK;
  }
  STDMETHOD(Paint)(TestColor c, TestColor* pVal) override {
    color = c;
    *pVal = c;
    return S_OK;
  }

  std::atomic<ULONG> refs{1};
  // A nonzero start lets a test tell a value really read through get_Count or get_Value from an
  // empty result.
  LONG count = 7;
  std::u16string name;
  TestColor color = TCRed;
  VARIANT_BOOL flag = VARIANT_FALSE;
  std::u16string itemKey;
  // Zero initialisation makes this VT_EMPTY, which the first VariantCopy into it and the
  // VariantClear in the destructor both depend on.
  VARIANT item{};
  ITestObserver* observer = nullptr;
  std::u16string lastText;
};

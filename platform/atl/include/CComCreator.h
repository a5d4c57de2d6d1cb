// How a class factory makes an object: plain, aggregated, or refused.
#pragma once

#include "CComAggObject.h"
#include "CComObject.h"
#include "CComObjectLifetime.h"

template <class T1>
class CComCreator {
 public:
  // A new T1 (given the outer unknown), FinalConstruct run, queried for riid.
  // A failing FinalConstruct or query destroys it again and answers the failure.
  static HRESULT CreateInstance(void* pv, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T1* p = nullptr;
    try {
      p = new T1(pv);
    } catch (const CAtlException& e) {
      return FAILED(e.m_hr) ? e.m_hr : E_UNEXPECTED;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr = qn::atl::RunFinalConstruct(p);
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete p;
    return hr;
  }
};

// T1 when there is no outer unknown, T2 when there is one.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT CreateInstance(void* pv, REFIID riid, void** ppv) noexcept {
    return pv ? T2::CreateInstance(pv, riid, ppv) : T1::CreateInstance(pv, riid, ppv);
  }
};

template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT CreateInstance(void*, REFIID, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return hr;
  }
};

// Put one of these in an object class (CComCoClass gives DECLARE_AGGREGATABLE).
#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  using _CreatorClass = ::CComCreator2<::CComCreator<::CComObject<x>>, ::CComCreator<::CComAggObject<x>>>;
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  using _CreatorClass = ::CComCreator2<::CComCreator<::CComObject<x>>, ::CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_ONLY_AGGREGATABLE(x) \
 public:                             \
  using _CreatorClass = ::CComCreator2<::CComFailCreator<E_FAIL>, ::CComCreator<::CComAggObject<x>>>;
#define DECLARE_POLY_AGGREGATABLE(x) \
 public:                             \
  using _CreatorClass = ::CComCreator<::CComPolyObject<x>>;

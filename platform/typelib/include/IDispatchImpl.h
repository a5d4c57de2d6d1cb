// The IDispatch part of a dual interface, answered from the interface's
// generated description: `class CX : public IDispatchImpl<IShape2>` makes CX
// implement IShape2 whose IDispatch methods call CX's own vtable methods of
// IShape2 and all of its bases. Include the interface's <Name>_info.h first.
#pragma once

#include <type_traits>

#include "Dispatch.h"

// The later parameters keep ATL's spelling (IDispatchImpl<I, &IID_I, &LIBID_L, 1, 0>)
// compiling; the description of I is all that is used.
template <class I, const IID* piid = &I::kIID, const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0>
class IDispatchImpl : public I {
  static_assert(std::is_base_of_v<IDispatch, I>, "IDispatchImpl serves dual interfaces only");

 public:
  // One type description exists; it is not handed out as an ITypeInfo.
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
  }

  STDMETHOD(GetTypeInfo)(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }

  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    return qn::typelib::DispatchGetIDsOfNames(qn::typelib::InterfaceInfoOf<I>(), riid, rgszNames, cNames, lcid,
                                              rgDispId);
  }

  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return qn::typelib::DispatchInvoke(qn::typelib::InterfaceInfoOf<I>(), static_cast<IUnknown*>(static_cast<I*>(this)),
                                       dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

 protected:
  ~IDispatchImpl() = default;
};

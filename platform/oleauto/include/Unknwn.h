// The root COM interfaces with Windows' IIDs and slot orders. Interfaces are
// abstract structs with pure virtual methods; slot order is declaration order.
#pragma once

#include "OleTypes.h"

// Defines the abstract interfaces through which objects are reference counted, called by name,
// enumerated and created. The three IUnknown methods come first in each derived interface, so a
// pointer to one also serves as an IUnknown pointer. Reordering or inserting a virtual method
// shifts the slots after it and breaks callers built against the old order.
struct ITypeInfo;

struct IUnknown {
  static constexpr IID kIID = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;
  STDMETHOD_(ULONG, AddRef)() = 0;
  STDMETHOD_(ULONG, Release)() = 0;

 protected:
  // Protected and not virtual: delete through an interface pointer does not compile, so Release
  // ends an object's life, and the destructor takes no slot in the method table.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IDispatch : IUnknown {
  // Hides the kIID inherited from IUnknown. A derived interface without its own would silently
  // answer to IUnknown's identifier.
  static constexpr IID kIID = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) = 0;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

struct IEnumVARIANT : IUnknown {
  static constexpr IID kIID = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumVARIANT** ppEnum) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID kIID = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  STDMETHOD(LockServer)(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// References to the constants above, so the IID_ names and kIID can't drift apart.
inline constexpr const IID& IID_IUnknown = IUnknown::kIID;
inline constexpr const IID& IID_IDispatch = IDispatch::kIID;
inline constexpr const IID& IID_IEnumVARIANT = IEnumVARIANT::kIID;
inline constexpr const IID& IID_IClassFactory = IClassFactory::kIID;

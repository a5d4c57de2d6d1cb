// Late binding served from a generated interface description: the bodies of
// IDispatch::GetIDsOfNames and IDispatch::Invoke for any dual interface.
#pragma once

#include "TypeLibInfo.h"

namespace qn::typelib {

// Names are compared without regard to ASCII case; only the member name
// (rgszNames[0]) is resolved, parameter names answer DISPID_UNKNOWN.
HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                              DISPID* rgDispId);

// Calls the member of `info` (or of one of its bases) through the vtable of
// `self`, which must be the IUnknown base of an interface pointer of `info`'s
// type. The method's own HRESULT is answered; EXCEPINFO is left alone.
HRESULT DispatchInvoke(const InterfaceInfo& info, IUnknown* self, DISPID dispIdMember, REFIID riid, LCID lcid,
                       WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                       UINT* puArgErr);

// The member with this DISPID that answers one of wFlags (method first, then
// property get, put, putref), searching the bases too; null when none does.
const MethodInfo* FindDispatchMember(const InterfaceInfo& info, DISPID dispid, WORD wFlags);

}  // namespace qn::typelib

// IDispatch from a generated description: find the member, coerce the
// arguments to the parameters' types, call through the vtable, hand back the
// retval. Every failure is a dispatch error code; nothing here throws out.
#include "Dispatch.h"

#include <new>
#include <vector>

#include "OleAuto.h"

namespace qn::typelib {

namespace {

// Serves late-bound calls from static interface tables in two steps: a name is turned into a
// DISPID, then a DISPID and call flags select a method whose thunk makes the real call. Both
// lookups walk the same interface chain from the most derived interface down. For a call, each
// parameter is filled from the caller's reversed argument array or from its default, and the
// results sit in parameter order in a list that lives until the thunk returns. A converted
// argument is either borrowed from the caller or owned by that list, and a flag carried beside
// each value decides which ones are cleared.
bool NameEquals(const char* described, const OLECHAR* asked) {
  for (;; ++described, ++asked) {
    char16_t a = static_cast<unsigned char>(*described);
    char16_t b = *asked;
    if (a >= u'A' && a <= u'Z') a = a - u'A' + u'a';
    if (b >= u'A' && b <= u'Z') b = b - u'A' + u'a';
    if (a != b) return false;
    if (a == 0) return true;
  }
}

// The interfaces whose members late binding reaches: `info` and its bases,
// stopping before IDispatch (its own methods are not dispatch members).
template <class F>
const MethodInfo* FindInChain(const InterfaceInfo& info, F&& matches) {
  // IUnknown is the one description here with a null base, so the last test keeps its methods out
  // for interfaces that do not derive from IDispatch. Derived members are seen first and win over
  // base members that match as well.
  for (const InterfaceInfo* itf = &info; itf != nullptr && itf != &kIDispatchInfo && itf->base != nullptr;
       itf = itf->base) {
    for (uint16_t i = 0; i < itf->methodCount; ++i) {
      if (matches(itf->methods[i])) return &itf->methods[i];
    }
  }
  return nullptr;
}

// A plain in-parameter of type VARIANT* counts as by value, because the VARIANT itself is what the
// caller passes. With the out flag set it is by reference like the rest.
bool IsByRef(const ParamInfo& p) {
  if (p.flags & kParamOut) return true;
  return p.type.indirection >= 1 && !(p.type.kind == TypeKind::Variant && p.type.indirection == 1);
}

bool IsValuePut(const MethodInfo& m) {
  return m.invokeKind == kInvokePropertyPut || m.invokeKind == kInvokePropertyPutRef;
}

// The coerced arguments of one call; owned ones are cleared when the call is over.
class ArgumentList {
 public:
  explicit ArgumentList(size_t count) : m_args(count), m_owned(count, false) {
    for (VARIANTARG& v : m_args) VariantInit(&v);
  }
  // A copy would clear the same BSTRs and interface pointers a second time.
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;
  ~ArgumentList() {
    // Entries not marked as owned are shallow copies that share storage with the caller's
    // arguments, so clearing them would free what the caller still holds.
    for (size_t i = 0; i < m_args.size(); ++i) {
      if (m_owned[i]) VariantClear(&m_args[i]);
    }
  }

  VARIANTARG* data() { return m_args.data(); }
  VARIANTARG& at(size_t i) { return m_args[i]; }
  void SetOwned(size_t i) { m_owned[i] = true; }

 private:
  std::vector<VARIANTARG> m_args;
  std::vector<bool> m_owned;
};

// Overflow keeps its own code, so 100000 for a short reports DISP_E_OVERFLOW, while text such as
// "abc" for a long, like other conversion failures, reports a type mismatch.
HRESULT CoercionFailure(HRESULT hr) { return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH; }

// A by-reference argument: the caller's VARIANT must point at exactly the parameter's type.
HRESULT TakeByRef(const ParamInfo& p, const VARIANTARG& src, VARIANTARG& dst) {
  bool ok;
  if (p.type.kind == TypeKind::Interface) {
    // Either interface tag is accepted. Other kinds need the exact tag, for example VT_BYREF |
    // VT_I4 for a LONG*, since the callee writes through the pointer and no conversion back takes
    // place.
    ok = src.vt == (VT_BYREF | VT_UNKNOWN) || src.vt == (VT_BYREF | VT_DISPATCH);
  } else {
    ok = src.vt == static_cast<VARTYPE>(VT_BYREF | p.type.vt);
  }
  if (!ok || src.byref == nullptr) return DISP_E_TYPEMISMATCH;
  // Only the pointer is copied, so what the method writes lands directly in the caller's variable.
  dst = src;
  return S_OK;
}

HRESULT TakeInterface(const ParamInfo& p, const VARIANTARG& src, VARIANTARG& dst, bool& owned) {
  IUnknown* punk;
  if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) {
    punk = src.punkVal;
  } else if (src.vt == (VT_BYREF | VT_UNKNOWN) || src.vt == (VT_BYREF | VT_DISPATCH)) {
    if (src.ppunkVal == nullptr) return DISP_E_TYPEMISMATCH;
    punk = *src.ppunkVal;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  dst.vt = VT_UNKNOWN;
  dst.punkVal = nullptr;
  // A null interface pointer is a valid argument and is passed on as null without a query.
  if (punk == nullptr) return S_OK;
  void* pv = nullptr;
  if (FAILED(punk->QueryInterface(*p.type.iid, &pv)) || pv == nullptr) return DISP_E_TYPEMISMATCH;
  // The thunk casts this back to the parameter's interface type.
  dst.punkVal = static_cast<IUnknown*>(pv);
  // QueryInterface returned a reference of its own. Marking it owned makes the argument list
  // release it after the call.
  owned = true;
  return S_OK;
}

// The element type must match exactly, and the array is borrowed rather than copied, by value or
// through a reference.
HRESULT TakeSafeArray(const ParamInfo& p, const VARIANTARG& src, VARIANTARG& dst) {
  if ((src.vt & ~VT_BYREF) != p.type.vt) return DISP_E_TYPEMISMATCH;
  dst.vt = p.type.vt;
  if (src.vt & VT_BYREF) {
    if (src.pparray == nullptr) return DISP_E_TYPEMISMATCH;
    dst.parray = *src.pparray;
  } else {
    dst.parray = src.parray;
  }
  return S_OK;
}

HRESULT TakeValue(const ParamInfo& p, const VARIANTARG& src, VARIANTARG& dst, bool& owned) {
  const VARTYPE target = p.type.vt;
  if (src.vt == target) {
    // An exact match is borrowed, so a BSTR argument reaches the method without being duplicated.
    dst = src;
    return S_OK;
  }
  VARIANT deref;
  VariantInit(&deref);
  const VARIANTARG* from = &src;
  if (src.vt & VT_BYREF) {
    if (src.byref == nullptr) return DISP_E_TYPEMISMATCH;
    // VariantCopyInd reads through the reference and makes an independent copy, which must be
    // either handed to dst or cleared below.
    HRESULT hr = VariantCopyInd(&deref, &src);
    if (FAILED(hr)) return CoercionFailure(hr);
    from = &deref;
  }
  HRESULT hr = S_OK;
  if (from->vt == target) {
    dst = deref;  // already the right type: take over the copy
    // Emptying deref here keeps the VariantClear below from freeing the string or object that dst
    // has just taken over.
    VariantInit(&deref);
  } else {
    // VariantChangeType clears its destination before writing, so dst has to hold a valid VARIANT
    // first.
    VariantInit(&dst);
    hr = VariantChangeType(&dst, from, 0, target);
  }
  VariantClear(&deref);
  if (FAILED(hr)) return CoercionFailure(hr);
  owned = true;
  return S_OK;
}

HRESULT Convert(const ParamInfo& p, const VARIANTARG& given, VARIANTARG& dst, bool& owned) {
  owned = false;
  // This test comes before the unwrapping below, so an out VARIANT* receives the caller's pointer
  // and not the value behind it.
  if (IsByRef(p)) return TakeByRef(p, given, dst);
  const VARIANTARG* src = &given;
  if (src->vt == (VT_BYREF | VT_VARIANT)) {
    if (src->pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
    src = src->pvarVal;
  }
  switch (p.type.kind) {
    case TypeKind::Variant:
      dst = *src;
      return S_OK;
    case TypeKind::Interface:
      return TakeInterface(p, *src, dst, owned);
    case TypeKind::SafeArray:
      return TakeSafeArray(p, *src, dst);
    default:
      // VT_EMPTY marks a type with no VARIANT form, such as a GUID. Without this check an empty
      // argument would compare equal to the target in TakeValue and be accepted.
      if (p.type.vt == VT_EMPTY) return DISP_E_TYPEMISMATCH;
      return TakeValue(p, *src, dst, owned);
  }
}

// The value of a parameter the caller left out.
HRESULT MakeDefault(const ParamInfo& p, VARIANTARG& dst, bool& owned) {
  owned = false;
  if (p.flags & kParamHasDefault) {
    VARIANT d;
    VariantInit(&d);
    const DefaultValue& def = p.defaultValue;
    d.vt = def.vt;
    switch (def.vt) {
      case VT_I4:
        d.lVal = static_cast<LONG>(def.integer);
        break;
      case VT_I8:
        d.llVal = def.integer;
        break;
      case VT_R8:
        d.dblVal = def.real;
        break;
      case VT_BOOL:
        d.boolVal = def.integer ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case VT_BSTR:
        d.bstrVal = SysAllocString(def.text);
        if (d.bstrVal == nullptr) return E_OUTOFMEMORY;
        break;
      default:
        return DISP_E_PARAMNOTOPTIONAL;
    }
    // Defaults take the same path as given arguments, so a default stored as VT_I4 still reaches a
    // short or a double parameter in the right type.
    HRESULT hr = Convert(p, d, dst, owned);
    if (FAILED(hr)) {
      VariantClear(&d);
      return hr;
    }
    // When Convert made a new value, d is a leftover and is freed. Otherwise dst shares d's BSTR,
    // and ownership moves to dst without a second allocation.
    if (owned) {
      VariantClear(&d);
    } else {
      owned = true;  // dst is d itself now
    }
    return S_OK;
  }
  if (p.flags & kParamOptional) {
    // This is the standard Automation marker for an omitted argument, which a method taking an
    // optional VARIANT can test for.
    dst.vt = VT_ERROR;
    dst.scode = DISP_E_PARAMNOTFOUND;
    return S_OK;
  }
  return DISP_E_PARAMNOTOPTIONAL;
}

bool IsMissing(const VARIANTARG& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

HRESULT InvokeMember(const MethodInfo& m, IUnknown* self, DISPPARAMS* dp, VARIANT* pVarResult, UINT* puArgErr) {
  const bool put = IsValuePut(m);
  if (dp->cNamedArgs > 0) {
    // The one named argument accepted is the value of a property put, and it must be the first
    // named entry.
    if (!put || dp->cNamedArgs != 1 || dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_NONAMEDARGS;
  }
  UINT inCount = m.paramCount;
  // The retval is not supplied by the caller. Its value travels through the result VARIANT, so it
  // takes no part in the argument count.
  if (inCount > 0 && (m.params[inCount - 1].flags & kParamRetval)) --inCount;
  UINT required = 0;
  for (UINT i = 0; i < inCount; ++i) {
    if (!(m.params[i].flags & (kParamOptional | kParamHasDefault))) ++required;
  }
  const UINT cArgs = dp->cArgs;
  // With one required and one defaulted parameter, one or two arguments pass, while zero or three
  // are refused.
  if (cArgs < required || cArgs > inCount) return DISP_E_BADPARAMCOUNT;

  ArgumentList args(inCount);
  for (UINT j = 0; j < inCount; ++j) {
    const ParamInfo& p = m.params[j];
    // rgvarg holds the arguments last first; a put's value is always rgvarg[0].
    int index = -1;
    if (put && j == inCount - 1) {
      index = 0;
    } else {
      // For a put with a key and a value, cArgs is 2 and one argument is positional: the key (j =
      // 0) comes from rgvarg[1] and the value from rgvarg[0]. For a method given one of two
      // arguments, j = 1 finds no index and falls back to the default.
      const UINT positional = put ? cArgs - 1 : cArgs;
      if (j < positional) index = static_cast<int>(cArgs - 1 - j);
    }
    bool owned = false;
    HRESULT hr;
    // A missing marker given for a parameter flagged optional goes through Convert instead, so a
    // VARIANT parameter receives the marker unchanged.
    if (index < 0 || (IsMissing(dp->rgvarg[index]) && !(p.flags & kParamOptional))) {
      hr = MakeDefault(p, args.at(j), owned);
    } else {
      hr = Convert(p, dp->rgvarg[index], args.at(j), owned);
    }
    if (owned) args.SetOwned(j);
    if (FAILED(hr)) {
      // The reported position is an index into rgvarg, not a parameter number. It is left alone
      // when the failing parameter had no argument.
      if (puArgErr != nullptr && index >= 0) *puArgErr = static_cast<UINT>(index);
      return hr;
    }
  }

  VARIANT localResult;
  VariantInit(&localResult);
  // The thunk gets a place for its result even when the caller wants none, and the local VARIANT
  // then frees whatever was returned.
  VARIANT* result = pVarResult != nullptr ? pVarResult : &localResult;
  // VariantInit does not free earlier contents, so the caller must pass a VARIANT that holds
  // nothing. Argument errors return before this point and leave it untouched.
  if (pVarResult != nullptr) VariantInit(pVarResult);
  const HRESULT hr = m.thunk(self, args.data(), result);
  VariantClear(&localResult);
  return hr;
}

}  // namespace

const MethodInfo* FindDispatchMember(const InterfaceInfo& info, DISPID dispid, WORD wFlags) {
  // With METHOD | PROPERTYGET the entire chain is searched for a method before a getter is
  // considered. The kind constants double as bits of wFlags.
  for (uint8_t kind : {kInvokeFunc, kInvokePropertyGet, kInvokePropertyPut, kInvokePropertyPutRef}) {
    if (!(wFlags & kind)) continue;
    const MethodInfo* m =
        FindInChain(info, [&](const MethodInfo& mi) { return mi.dispid == dispid && mi.invokeKind == kind; });
    if (m != nullptr) return m;
  }
  return nullptr;
}

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                              DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (cNames == 0) return S_OK;
  if (rgszNames == nullptr || rgDispId == nullptr) return E_INVALIDARG;
  // Each entry is reset first, so names that are not resolved read as DISPID_UNKNOWN on the
  // failure paths below.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (rgszNames[0] == nullptr) return DISP_E_UNKNOWNNAME;
  // The first entry with this name supplies the id whatever its invoke kind, so the accessors of
  // one property must share a DISPID.
  const MethodInfo* m = FindInChain(info, [&](const MethodInfo& mi) { return NameEquals(mi.name, rgszNames[0]); });
  if (m == nullptr) return DISP_E_UNKNOWNNAME;
  rgDispId[0] = m->dispid;
  // Further names would be parameter names, which are not resolved. The member's own id is still
  // delivered along with the error.
  return cNames > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT DispatchInvoke(const InterfaceInfo& info, IUnknown* self, DISPID dispIdMember, REFIID riid, LCID /*lcid*/,
                       WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* /*pExcepInfo*/,
                       UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (pDispParams == nullptr) return E_INVALIDARG;
  // InvokeMember indexes both arrays without further null checks and relies on these conditions.
  if ((pDispParams->cArgs > 0 && pDispParams->rgvarg == nullptr) || pDispParams->cNamedArgs > pDispParams->cArgs ||
      (pDispParams->cNamedArgs > 0 && pDispParams->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  const MethodInfo* m = FindDispatchMember(info, dispIdMember, wFlags);
  if (m == nullptr || m->thunk == nullptr) return DISP_E_MEMBERNOTFOUND;
  // Building the argument list can throw, and an exception must not cross the COM boundary, so it
  // becomes an HRESULT here.
  try {
    return InvokeMember(*m, self, pDispParams, pVarResult, puArgErr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qn::typelib

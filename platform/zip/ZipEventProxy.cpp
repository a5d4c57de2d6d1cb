/*
 * Turns typed event calls into IDispatch::Invoke calls on the sinks of a connection point. Each
 * Fire method for an event keeps its arguments in locals or caller storage, wraps them as VARIANTs
 * in parameter order and hands them to the shared Fire, which reverses them and invokes the sinks.
 * Answers come back through by-reference VARIANTs, so that storage must outlive the Invoke calls
 * and is read after them.
 */
#include "ZipEventProxy.h"

#include <algorithm>

#include "Atl.h"
#include "ZipComponent.h"

namespace qn::zip {

namespace {

// A VARIANT of type vt whose member field holds value.
template <class T>
VARIANT Typed(VARTYPE vt, T VARIANT::*field, T value) {
  // The vt tag and the union member must agree, because a sink picks the member to read by the
  // tag. The result owns nothing and is never cleared here.
  VARIANT v;
  ::VariantInit(&v);
  v.vt = vt;
  v.*field = value;
  return v;
}

// The overload follows the pointer type, so the tag always matches the storage a sink writes to.
VARIANT Ref(LONG* p) { return Typed(VT_BYREF | VT_I4, &VARIANT::plVal, p); }
VARIANT Ref(BSTR* p) { return Typed(VT_BYREF | VT_BSTR, &VARIANT::pbstrVal, p); }
VARIANT Ref(DATE* p) { return Typed(VT_BYREF | VT_DATE, &VARIANT::pdate, p); }
VARIANT Ref(VARIANT_BOOL* p) { return Typed(VT_BYREF | VT_BOOL, &VARIANT::pboolVal, p); }
VARIANT Ref(VARIANT* p) { return Typed(VT_BYREF | VT_VARIANT, &VARIANT::pvarVal, p); }
// By-value arguments borrow: the caller keeps the BSTR alive and frees it.
VARIANT Val(LONG value) { return Typed(VT_I4, &VARIANT::lVal, value); }
VARIANT Val(BSTR value) { return Typed(VT_BSTR, &VARIANT::bstrVal, value); }
VARIANT Val(VARIANT_BOOL value) { return Typed(VT_BOOL, &VARIANT::boolVal, value); }

}  // namespace

// Reversing copies the VARIANTs but not what they point at, so answers still land in the original
// storage. Sinks are given the same storage, so a later one can see and overwrite an earlier one's
// answer.
void ZipEventProxy::Fire(DISPID dispid, std::vector<VARIANT>& args) const {
  // Dispatch arguments travel last first.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{};
  params.rgvarg = reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  // A sink that fails an event has not answered it; the defaults stand.
  m_point.ForEachSinkAs<IDispatch>(
      [&](IDispatch* sink) { sink->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr); });
}

bool ZipEventProxy::FireQuerySourceName(LONG index, std::u16string& name) const {
  // A local copy gives the sink something to write to; a changed index does not reach the caller.
  LONG indexRef = index;
  CComBSTR nameRef(name), reserved3, reserved9;
  LONG reserved4 = 0;
  DATE reserved5 = 0, reserved6 = 0, reserved7 = 0;
  VARIANT_BOOL reserved8 = VARIANT_FALSE, more = VARIANT_FALSE;
  // The order is the event's parameter order. With ten arguments, the index ends up in rgvarg[9]
  // and the more flag in rgvarg[0].
  std::vector<VARIANT> args{Ref(&indexRef),        Ref(&nameRef.m_str), Ref(&reserved3.m_str), Ref(&reserved4),
                            Ref(&reserved5),       Ref(&reserved6),     Ref(&reserved7),       Ref(&reserved8),
                            Ref(&reserved9.m_str), Ref(&more)};
  Fire(IZipComponentEvents::DISPID_QuerySourceName, args);
  // Without an announced source the caller's name stays untouched, even if a sink wrote to
  // nameRef.
  if (more == VARIANT_FALSE) return false;
  name.assign(nameRef.View());
  return true;
}

void ZipEventProxy::FireReadSourceData(LONG index, std::u16string_view name, VARIANT& data, VARIANT_BOOL& done) const {
  CComBSTR nameVal(name);
  // data and done refer directly to the caller's variables, so nothing is copied back after the
  // call.
  std::vector<VARIANT> args{Val(index), Val(nameVal.m_str), Ref(&data), Ref(&done)};
  Fire(IZipComponentEvents::DISPID_ReadSourceData, args);
}

void ZipEventProxy::FireNameStoredFile(std::u16string& storedName, std::u16string_view sourceFile) const {
  // A sink that replaces one of these strings changes the wrapper's own pointer, so the wrapper
  // frees the replacement when it goes out of scope.
  CComBSTR nameRef(storedName), reserved2, source(sourceFile), reserved11;
  LONG reserved5 = 0, reserved9 = 0;
  DATE reserved6 = 0, reserved7 = 0, reserved8 = 0;
  VARIANT_BOOL reserved10 = VARIANT_FALSE, reserved12 = VARIANT_FALSE;
  // The spelled-out types on the constants choose the Val overload and thereby the tag: VT_I4 for
  // LONG, VT_BOOL for VARIANT_BOOL.
  std::vector<VARIANT> args{Ref(&nameRef.m_str),    Ref(&reserved2.m_str),
                            Val(source.m_str),      Val(LONG{0}),
                            Ref(&reserved5),        Ref(&reserved6),
                            Ref(&reserved7),        Ref(&reserved8),
                            Ref(&reserved9),        Ref(&reserved10),
                            Ref(&reserved11.m_str), Ref(&reserved12),
                            Val(LONG{0}),           Val(VARIANT_BOOL{VARIANT_FALSE})};
  Fire(IZipComponentEvents::DISPID_NameStoredFile, args);
  // Assigned without a check: nameRef started as the proposed name, so that name returns when no
  // sink changes it.
  storedName.assign(nameRef.View());
}

void ZipEventProxy::FireWarning(std::u16string_view text, LONG code) const {
  CComBSTR textVal(text);
  std::vector<VARIANT> args{Val(textVal.m_str), Val(code)};
  Fire(IZipComponentEvents::DISPID_Warning, args);
}

}  // namespace qn::zip

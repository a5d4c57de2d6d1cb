// The descriptions of the standard interfaces (IUnknown, IDispatch,
// IEnumVARIANT), which have no description file of their own, and lookups
// over described libraries.
#include "TypeLibInfo.h"

namespace qn::typelib {

namespace {

// ITypeInfo is only named by IDispatch::GetTypeInfo; nothing implements it.
constexpr IID kIIDITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Placeholder for parameters without a default. Dispatch looks at kParamHasDefault and not at this
// VT_EMPTY, so the flag and the value have to agree.
constexpr DefaultValue kNoDefault = {VT_EMPTY, 0, 0.0, nullptr};

// Leaves the IID null, which is why interface parameters below spell out their TypeDesc instead of
// using this helper.
constexpr TypeDesc Scalar(TypeKind kind, uint8_t indirection, VARTYPE vt, const char* name) {
  return {kind, indirection, vt, nullptr, name, nullptr};
}

// The last three arguments are indexes of sibling parameters, with -1 for none: the one holding
// the IID, the one holding the array's capacity and the one holding the count of valid elements.
// Reordering a parameter list means updating them.
constexpr ParamInfo Param(const char* name, TypeDesc type, uint8_t flags, int8_t iidIs = -1, int8_t sizeIs = -1,
                          int8_t lengthIs = -1) {
  return {name, type, flags, iidIs, sizeIs, lengthIs, kNoDefault};
}

constexpr uint8_t kIn = kParamIn;
constexpr uint8_t kOut = kParamOut;
constexpr uint8_t kInOut = kParamIn | kParamOut;

// The type behind ppvObject is known only at run time. Its IID is null here, and index 0 points at
// riid instead.
constexpr ParamInfo kQueryInterfaceParams[] = {
    Param("riid", Scalar(TypeKind::Guid, 0, VT_EMPTY, "REFIID"), kIn | kParamByConstRef),
    Param("ppvObject", {TypeKind::Interface, 1, VT_UNKNOWN, nullptr, "void", nullptr}, kOut, 0),
};
// AddRef and Release return a count directly instead of an HRESULT, so it is described as a result
// and not as a parameter.
constexpr ParamInfo kRefCountResult = Param("", Scalar(TypeKind::UInt32, 0, VT_UI4, "ULONG"), kOut);

// Order matters: FindMethodBySlot computes a position in this array from the slot number, so the
// entries must follow the vtable.
constexpr MethodInfo kIUnknownMethods[] = {
    {"QueryInterface", kInvokeFunc, 0, 0, DISPID_UNKNOWN, 2, kQueryInterfaceParams, nullptr, nullptr},
    {"AddRef", kInvokeFunc, 0, 1, DISPID_UNKNOWN, 0, nullptr, &kRefCountResult, nullptr},
    {"Release", kInvokeFunc, 0, 2, DISPID_UNKNOWN, 0, nullptr, &kRefCountResult, nullptr},
};

constexpr ParamInfo kGetTypeInfoCountParams[] = {
    Param("pctinfo", Scalar(TypeKind::UInt, 1, VT_UINT, "UINT"), kOut),
};
constexpr ParamInfo kGetTypeInfoParams[] = {
    Param("iTInfo", Scalar(TypeKind::UInt, 0, VT_UINT, "UINT"), kIn),
    Param("lcid", Scalar(TypeKind::UInt32, 0, VT_UI4, "LCID"), kIn),
    Param("ppTInfo", {TypeKind::Interface, 1, VT_UNKNOWN, &kIIDITypeInfo, "ITypeInfo", nullptr}, kOut),
};
// Both arrays are sized by the parameter at index 2, cNames. Three names mean three strings going
// in and three DISPIDs coming out.
constexpr ParamInfo kGetIDsOfNamesParams[] = {
    Param("riid", Scalar(TypeKind::Guid, 0, VT_EMPTY, "REFIID"), kIn | kParamByConstRef),
    Param("rgszNames", Scalar(TypeKind::WString, 1, VT_EMPTY, "LPOLESTR"), kIn, -1, 2),
    Param("cNames", Scalar(TypeKind::UInt, 0, VT_UINT, "UINT"), kIn),
    Param("lcid", Scalar(TypeKind::UInt32, 0, VT_UI4, "LCID"), kIn),
    Param("rgDispId", Scalar(TypeKind::Int32, 1, VT_I4, "DISPID"), kOut, -1, 2),
};
constexpr ParamInfo kInvokeParams[] = {
    Param("dispIdMember", Scalar(TypeKind::Int32, 0, VT_I4, "DISPID"), kIn),
    Param("riid", Scalar(TypeKind::Guid, 0, VT_EMPTY, "REFIID"), kIn | kParamByConstRef),
    Param("lcid", Scalar(TypeKind::UInt32, 0, VT_UI4, "LCID"), kIn),
    Param("wFlags", Scalar(TypeKind::UInt16, 0, VT_UI2, "WORD"), kIn),
    // In and out: by-reference arguments are written back.
    Param("pDispParams", Scalar(TypeKind::DispParams, 1, VT_EMPTY, "DISPPARAMS"), kInOut),
    // Optional: a caller may pass none of these, and the object then writes none.
    Param("pVarResult", Scalar(TypeKind::Variant, 1, VT_VARIANT, "VARIANT"), kOut | kParamUnique),
    Param("pExcepInfo", Scalar(TypeKind::ExcepInfo, 1, VT_EMPTY, "EXCEPINFO"), kOut | kParamUnique),
    Param("puArgErr", Scalar(TypeKind::UInt, 1, VT_UINT, "UINT"), kOut | kParamUnique),
};

// Slots continue at 3, after the three of IUnknown. The DISPID_UNKNOWN entries carry no usable id,
// as these methods are called through the vtable and not by Invoke.
constexpr MethodInfo kIDispatchMethods[] = {
    {"GetTypeInfoCount", kInvokeFunc, 0, 3, DISPID_UNKNOWN, 1, kGetTypeInfoCountParams, nullptr, nullptr},
    {"GetTypeInfo", kInvokeFunc, 0, 4, DISPID_UNKNOWN, 3, kGetTypeInfoParams, nullptr, nullptr},
    {"GetIDsOfNames", kInvokeFunc, 0, 5, DISPID_UNKNOWN, 5, kGetIDsOfNamesParams, nullptr, nullptr},
    {"Invoke", kInvokeFunc, 0, 6, DISPID_UNKNOWN, 8, kInvokeParams, nullptr, nullptr},
};

// rgVar has its capacity in celt (index 0) and its filled length in pCeltFetched (index 2). A
// request for 10 that yields 3 has room for 10 elements, of which 3 are valid.
constexpr ParamInfo kNextParams[] = {
    Param("celt", Scalar(TypeKind::UInt32, 0, VT_UI4, "ULONG"), kIn),
    Param("rgVar", Scalar(TypeKind::Variant, 1, VT_VARIANT, "VARIANT"), kOut, -1, 0, 2),
    Param("pCeltFetched", Scalar(TypeKind::UInt32, 1, VT_UI4, "ULONG"), kOut),
};
constexpr ParamInfo kSkipParams[] = {
    Param("celt", Scalar(TypeKind::UInt32, 0, VT_UI4, "ULONG"), kIn),
};
// Unlike QueryInterface, the returned interface is fixed, so its IID stands in the type itself.
constexpr ParamInfo kCloneParams[] = {
    Param("ppEnum", {TypeKind::Interface, 1, VT_UNKNOWN, &IEnumVARIANT::kIID, "IEnumVARIANT", nullptr}, kOut),
};

// The slots again run from 3 to 6, because this interface derives straight from IUnknown and not
// from IDispatch.
constexpr MethodInfo kIEnumVARIANTMethods[] = {
    {"Next", kInvokeFunc, 0, 3, DISPID_UNKNOWN, 3, kNextParams, nullptr, nullptr},
    {"Skip", kInvokeFunc, 0, 4, DISPID_UNKNOWN, 1, kSkipParams, nullptr, nullptr},
    {"Reset", kInvokeFunc, 0, 5, DISPID_UNKNOWN, 0, nullptr, nullptr, nullptr},
    {"Clone", kInvokeFunc, 0, 6, DISPID_UNKNOWN, 1, kCloneParams, nullptr, nullptr},
};

}  // namespace

// The null base ends each walk up an interface chain.
const InterfaceInfo kIUnknownInfo = {"IUnknown", &IUnknown::kIID, nullptr, 0, 0, 3, kIUnknownMethods, nullptr};
// Late binding recognises this object by its address when it walks a chain, so derived
// descriptions must point at this very object and not at an equal copy.
const InterfaceInfo kIDispatchInfo = {
    "IDispatch", &IDispatch::kIID,  &kIUnknownInfo, kInterfaceOleAutomation | kInterfaceDerivesFromDispatch, 3,
    4,           kIDispatchMethods, nullptr};
const InterfaceInfo kIEnumVARIANTInfo = {
    "IEnumVARIANT", &IEnumVARIANT::kIID, &kIUnknownInfo, 0, 3, 4, kIEnumVARIANTMethods, nullptr};

// A linear search of one library's own table, with null for an IID it does not list. The
// process-wide registry is not consulted.
const InterfaceInfo* FindInterface(const LibraryInfo& library, REFIID iid) {
  for (uint16_t i = 0; i < library.interfaceCount; ++i) {
    if (*library.interfaces[i]->iid == iid) return library.interfaces[i];
  }
  return nullptr;
}

const MethodInfo* FindMethodBySlot(const InterfaceInfo& info, int slot) {
  for (const InterfaceInfo* itf = &info; itf != nullptr; itf = itf->base) {
    // A dispatch-only interface has no vtable entries for its members, so the search moves on to
    // its base.
    if (itf->flags & kInterfaceDispatchOnly) continue;
    // On IDispatch, slot 4 gives index 4 - 3 = 1, GetTypeInfo. Slot 1 lies below its range and is
    // found in the base as AddRef. A negative slot or one past the end matches nothing and yields
    // null.
    if (slot >= itf->firstSlot && slot < itf->firstSlot + itf->methodCount) return &itf->methods[slot - itf->firstSlot];
  }
  return nullptr;
}

int SlotCount(const InterfaceInfo& info) {
  // Such an object exposes just the vtable of IDispatch: 3 slots from IUnknown and 4 of its own.
  if (info.flags & kInterfaceDispatchOnly) return 7;
  // firstSlot already counts the inherited slots, so the bases are not added up again.
  // IEnumVARIANT gives 3 + 4 = 7.
  return info.firstSlot + info.methodCount;
}

}  // namespace qn::typelib

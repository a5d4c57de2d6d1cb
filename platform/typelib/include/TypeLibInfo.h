// The typed description of a type library, as typelibgen.py emits it into
// <Name>_info.h: every interface with every method in slot order, every
// parameter with its type, direction and the IID of interface parameters.
// IDispatch is served from it now; the cross-process marshaller reads the same
// tables. Everything here is immutable data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Unknwn.h"

namespace qn::typelib {

// What a value is, independent of how many pointers lead to it.
enum class TypeKind : uint8_t {
  Void,        // only as void** with iid_is
  Int8,        // CHAR
  UInt8,       // BYTE
  Int16,       // SHORT
  UInt16,      // USHORT, WORD
  Int32,       // LONG, BOOL
  UInt32,      // ULONG, DWORD, LCID
  Int64,       // LONGLONG
  UInt64,      // ULONGLONG
  Int,         // INT
  UInt,        // UINT, OLE_HANDLE
  Float,       // float
  Double,      // double
  Bool,        // VARIANT_BOOL
  Date,        // DATE
  Bstr,        // BSTR
  Variant,     // VARIANT
  Error,       // HRESULT, SCODE
  Enum,        // a described enum (32-bit)
  Interface,   // an interface pointer (IFoo* is indirection 0)
  SafeArray,   // SAFEARRAY* (indirection 0); the element type is in vt
  Guid,        // GUID / IID / CLSID; REFIID is Guid passed by const reference
  WString,     // LPWSTR / LPCWSTR: a NUL-terminated UTF-16 string
  Struct,      // a described struct
  DispParams,  // DISPPARAMS (IDispatch::Invoke only)
  ExcepInfo,   // EXCEPINFO (IDispatch::Invoke only)
};

// How a parameter travels.
enum ParamFlags : uint8_t {
  kParamIn = 0x01,
  kParamOut = 0x02,
  kParamRetval = 0x04,
  kParamOptional = 0x08,
  kParamHasDefault = 0x10,
  kParamByConstRef = 0x20,  // REFIID and friends: const T&
  kParamUnique = 0x40,      // [unique] or [ptr]: the caller may pass no pointer; any other pointer must be there
};

struct StructInfo;

struct TypeDesc {
  TypeKind kind;
  uint8_t indirection;  // pointers beyond the value itself: LONG* is 1, IFoo* is 0, IFoo** is 1
  VARTYPE vt;           // the automation type of the value (VT_I4, VT_DISPATCH, VT_ARRAY|VT_UI1 ...);
                        // VT_EMPTY where there is none
  const IID* iid;       // Interface: its IID; null for void** (see ParamInfo::iidIs)
  const char* name;     // the C++ spelling of the value's type ("ULONG", "IQnTransaction", "TransactionStatus")
  const StructInfo* structInfo;  // Struct only
};

// [defaultvalue(...)]: vt is VT_I4, VT_I8, VT_R8, VT_BOOL or VT_BSTR; VT_EMPTY for none.
struct DefaultValue {
  VARTYPE vt;
  LONGLONG integer;
  double real;
  const char16_t* text;
};

struct ParamInfo {
  const char* name;
  TypeDesc type;
  uint8_t flags;    // ParamFlags
  int8_t iidIs;     // index of the REFIID parameter naming the interface of a void**, or -1
  int8_t sizeIs;    // index of the parameter holding the element count of this array, or -1
  int8_t lengthIs;  // index of the parameter holding the count actually transferred, or -1
  DefaultValue defaultValue;
};

// Windows' INVOKEKIND values, which equal the DISPATCH_* flags.
enum InvokeKind : uint8_t {
  kInvokeFunc = 1,
  kInvokePropertyGet = 2,
  kInvokePropertyPut = 4,
  kInvokePropertyPutRef = 8,
};

enum MethodFlags : uint8_t {
  kMethodRestricted = 0x01,
  kMethodHidden = 0x02,
};

// Calls one method through the vtable of its interface. `self` is the
// IUnknown base of the interface pointer; `args` holds one VARIANTARG per
// parameter in declaration order (without the retval), each already of the
// parameter's type (by-reference ones as VT_BYREF); the retval lands in
// `result` as a VARIANT.
using DispatchThunk = HRESULT (*)(IUnknown* self, VARIANTARG* args, VARIANT* result);

struct MethodInfo {
  const char* name;    // as described; the C++ name carries get_/put_/putref_ by invokeKind
  uint8_t invokeKind;  // InvokeKind
  uint8_t flags;       // MethodFlags
  int16_t slot;        // vtable slot (IUnknown's QueryInterface is 0); -1 for dispinterface members
  DISPID dispid;       // DISPID_UNKNOWN where the interface has none
  uint16_t paramCount;
  const ParamInfo* params;
  const ParamInfo* result;  // the return value when it is not an HRESULT (dispinterface members, AddRef); else null
  DispatchThunk thunk;      // null where late binding cannot reach the method
};

enum InterfaceFlags : uint16_t {
  kInterfaceDual = 0x01,
  kInterfaceOleAutomation = 0x02,
  kInterfaceDispatchOnly = 0x04,  // a dispinterface: members by DISPID, no vtable methods of its own
  kInterfaceHidden = 0x08,
  kInterfaceNonextensible = 0x10,
  kInterfaceDerivesFromDispatch = 0x20,
};

struct InterfaceInfo {
  const char* name;
  const IID* iid;
  const InterfaceInfo* base;  // null for IUnknown
  uint16_t flags;             // InterfaceFlags
  uint16_t firstSlot;         // slot of methods[0]; the base's methods fill the slots before it
  uint16_t methodCount;       // this interface's own methods
  const MethodInfo* methods;
  const char16_t* helpString;
};

struct EnumValueInfo {
  const char* name;
  LONG value;
};

struct EnumInfo {
  const char* name;
  uint16_t valueCount;
  const EnumValueInfo* values;
};

struct FieldInfo {
  const char* name;
  TypeDesc type;
  size_t offset;
};

struct StructInfo {
  const char* name;
  size_t size;
  uint16_t fieldCount;
  const FieldInfo* fields;
};

enum CoclassInterfaceFlags : uint8_t {
  kImplDefault = 0x01,
  kImplSource = 0x02,
};

struct CoclassInterfaceInfo {
  const char* name;
  const IID* iid;
  uint8_t flags;  // CoclassInterfaceFlags
};

enum CoclassFlags : uint8_t {
  kCoclassNoncreatable = 0x01,
};

struct CoclassInfo {
  const char* name;
  const CLSID* clsid;
  const char16_t* helpString;
  uint8_t flags;  // CoclassFlags
  uint16_t interfaceCount;
  const CoclassInterfaceInfo* interfaces;
};

// One library: what registration writes (LIBID, version, help string, the
// coclasses' CLSIDs) and every type it describes.
struct LibraryInfo {
  const char* name;
  const GUID* libid;
  WORD majorVersion;
  WORD minorVersion;
  const char16_t* helpString;
  uint16_t interfaceCount;
  const InterfaceInfo* const* interfaces;  // interfaces and dispinterfaces, in description order
  uint16_t coclassCount;
  const CoclassInfo* coclasses;
  uint16_t enumCount;
  const EnumInfo* const* enums;
  uint16_t structCount;
  const StructInfo* const* structs;
};

// The description of interface I; <Name>_info.h specialises it for every
// interface it describes.
template <class I>
struct InterfaceTraits;

template <class I>
constexpr const InterfaceInfo& InterfaceInfoOf() {
  return InterfaceTraits<I>::info;
}

// The standard interfaces, described once here.
extern const InterfaceInfo kIUnknownInfo;
extern const InterfaceInfo kIDispatchInfo;
extern const InterfaceInfo kIEnumVARIANTInfo;

template <>
struct InterfaceTraits<IUnknown> {
  static constexpr const InterfaceInfo& info = kIUnknownInfo;
};
template <>
struct InterfaceTraits<IDispatch> {
  static constexpr const InterfaceInfo& info = kIDispatchInfo;
};
template <>
struct InterfaceTraits<IEnumVARIANT> {
  static constexpr const InterfaceInfo& info = kIEnumVARIANTInfo;
};

// The interface of a library with this IID (interfaces and dispinterfaces), or null.
const InterfaceInfo* FindInterface(const LibraryInfo& library, REFIID iid);

// The method in vtable slot `slot` of `info`, searching its bases, or null.
const MethodInfo* FindMethodBySlot(const InterfaceInfo& info, int slot);

// The number of vtable slots of `info`, its bases' included.
int SlotCount(const InterfaceInfo& info);

}  // namespace qn::typelib

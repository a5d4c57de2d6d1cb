/*
 * Turns the arguments of a remote call into bytes and back, guided by type descriptions.
 * WriteInArgs and ReadOutArgs walk a method's parameters and hand each value to WriteValue or
 * ReadValue, which branch by type into variants, safe arrays, DISPPARAMS and interface pointers.
 * Apart from the type a VARIANT carries, the bytes do not say what they are, so each writer and
 * its reader must keep the same order and widths. Interface pointers travel as object ids that
 * mean something only on m_connection. Values read belong to whoever receives them and are given
 * up through FreeValue.
 */
#include "Marshaller.h"

#include <cstring>
#include <string>

#include "Connection.h"
#include "ExportTable.h"
#include "ObjBase.h"
#include "OleAuto.h"
#include "ProxyManager.h"
#include "ProxyStub.h"
#include "StaApartment.h"
#include "VariantTypes.h"

namespace qn {

using typelib::MethodInfo;
using typelib::ParamInfo;
using typelib::TypeDesc;
using typelib::TypeKind;

namespace {

// Interface pointers on the wire.
enum : uint8_t { kNullPointer = 0, kSendersObject = 1, kReceiversObject = 2 };

// Size of a kind that is copied as plain bytes. 0 means "not a scalar", and callers use it as that
// test before they switch on the remaining kinds. Bool takes 2 bytes because it is a VARIANT_BOOL.
size_t ScalarSize(TypeKind kind) {
  switch (kind) {
    case TypeKind::Int8:
    case TypeKind::UInt8:
      return 1;
    case TypeKind::Int16:
    case TypeKind::UInt16:
    case TypeKind::Bool:
      return 2;
    case TypeKind::Int32:
    case TypeKind::UInt32:
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Enum:
    case TypeKind::Error:
    case TypeKind::Float:
      return 4;
    case TypeKind::Int64:
    case TypeKind::UInt64:
    case TypeKind::Double:
    case TypeKind::Date:
      return 8;
    case TypeKind::Guid:
      return sizeof(GUID);
    default:
      return 0;
  }
}

constexpr HRESULT kBadData = RPC_E_INVALID_DATA;

}  // namespace

// Size of a value in memory, not on the wire: the step between array elements. A Bstr counts as
// one pointer however long its text is. Indirection is ignored, so pass a type that Pointee has
// already stripped; 0 means the type has no known layout.
size_t Marshaller::ValueSize(const TypeDesc& type) {
  if (const size_t n = ScalarSize(type.kind)) return n;
  switch (type.kind) {
    case TypeKind::Bstr:
    case TypeKind::WString:
    case TypeKind::Interface:
    case TypeKind::Void:
    case TypeKind::SafeArray:
      return sizeof(void*);
    case TypeKind::Variant:
      return sizeof(VARIANT);
    case TypeKind::Struct:
      return type.structInfo ? type.structInfo->size : 0;
    case TypeKind::DispParams:
      return sizeof(DISPPARAMS);
    case TypeKind::ExcepInfo:
      return sizeof(EXCEPINFO);
    default:
      return 0;
  }
}

// Strips one level of indirection. A type without any comes back unchanged, which lets ReadOutArgs
// call this before it knows what sort of parameter it has.
TypeDesc Marshaller::Pointee(const ParamInfo& param) {
  TypeDesc type = param.type;
  if (type.indirection > 0) --type.indirection;
  return type;
}

// `sizeIs` is the index of the parameter that holds the element count, negative when there is
// none. A parameter that is neither IsArray nor IsPointer is a plain value, stored directly where
// its argv entry points.
bool Marshaller::IsArray(const ParamInfo& param) { return param.sizeIs >= 0 && param.type.indirection >= 1; }

bool Marshaller::IsPointer(const ParamInfo& param) { return param.type.indirection >= 1 && param.sizeIs < 0; }

// Value of an integer argument, used for array counts. Each argv entry is the address of an
// argument, not the argument. A bad index, a null pointer, deeper indirection or a non-scalar type
// gives 0, an empty array. Values are widened without sign: a 32-bit -1 reads as 4294967295.
uint64_t Marshaller::IntegerArg(const MethodInfo& method, void** argv, int index) {
  if (index < 0 || index >= method.paramCount) return 0;
  const ParamInfo& param = method.params[index];
  const void* value = argv[index];
  // With one indirection the argument is itself a pointer to the count, so it takes a second step
  // to reach the number; that pointer may be null.
  if (param.type.indirection == 1)
    value = *static_cast<void* const*>(value);
  else if (param.type.indirection != 0)
    return 0;
  if (value == nullptr) return 0;
  switch (ScalarSize(param.type.kind)) {
    case 1:
      return *static_cast<const uint8_t*>(value);
    case 2:
      return *static_cast<const uint16_t*>(value);
    case 4:
      return *static_cast<const uint32_t*>(value);
    case 8:
      return *static_cast<const uint64_t*>(value);
    default:
      return 0;
  }
}

// Picks the interface id for a parameter: the one fixed in its type, else the one the caller
// passed in another argument, else IUnknown. The argv entry of an id argument is taken as the
// address of the IID itself, with no further step.
const IID* Marshaller::InterfaceIid(const MethodInfo& method, const ParamInfo& param, void** argv) {
  if (param.type.iid) return param.type.iid;
  if (param.iidIs >= 0 && param.iidIs < method.paramCount) return static_cast<const IID*>(argv[param.iidIs]);
  return &IID_IUnknown;
}

// Writes the request side of a call. Arrays and pointers that are only out still send their count
// and presence flag, without contents, so that the other side learns how much room the caller has
// and which pointers are null.
HRESULT Marshaller::WriteInArgs(WireWriter& w, const MethodInfo& method, void** argv) {
  for (int i = 0; i < method.paramCount; ++i) {
    const ParamInfo& p = method.params[i];
    const bool in = p.flags & typelib::kParamIn;
    const IID* iid = InterfaceIid(method, p, argv);
    HRESULT hr = S_OK;
    if (IsArray(p)) {
      const TypeDesc element = Pointee(p);
      const size_t size = ValueSize(element);
      const uint64_t count = IntegerArg(method, argv, p.sizeIs);
      const auto* data = *static_cast<const uint8_t* const*>(argv[i]);
      // Dividing the limit avoids a product that could wrap: 2^61 elements of 8 bytes would
      // multiply to 0 in 64 bits and pass. A size of 0 is refused first, which also keeps the
      // division valid.
      if (size == 0 || count > kMaxFrameSize / size) return E_INVALIDARG;
      w.U32(static_cast<uint32_t>(count));
      w.U8(data != nullptr);
      if (data && in)
        for (uint64_t k = 0; k < count && SUCCEEDED(hr); ++k) hr = WriteValue(w, element, data + k * size, iid);
    } else if (IsPointer(p)) {
      const void* target = *static_cast<void* const*>(argv[i]);
      w.U8(target != nullptr);
      if (target && in) hr = WriteValue(w, Pointee(p), target, iid);
    } else {
      hr = WriteValue(w, p.type, argv[i], iid);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reads an answer into the caller's own storage, taking out parameters in declaration order and
// skipping the others.
HRESULT Marshaller::ReadOutArgs(WireReader& r, const MethodInfo& method, void** argv) {
  for (int i = 0; i < method.paramCount; ++i) {
    const ParamInfo& p = method.params[i];
    if (!(p.flags & typelib::kParamOut)) continue;
    const bool in = p.flags & typelib::kParamIn;
    const IID* iid = InterfaceIid(method, p, argv);
    const TypeDesc element = Pointee(p);
    const size_t size = ValueSize(element);
    HRESULT hr = S_OK;
    if (IsArray(p)) {
      const uint32_t count = r.U32();
      auto* data = *static_cast<uint8_t**>(argv[i]);
      // Tested before anything is stored. A smaller count is fine: 3 for an array of 10 fills the
      // first three elements and leaves the rest untouched.
      if (r.Failed() || count > IntegerArg(method, argv, p.sizeIs) || (count > 0 && data == nullptr)) return kBadData;
      for (uint32_t k = 0; k < count && SUCCEEDED(hr); ++k) {
        // An in/out element still owns the caller's old value, and ReadValue overwrites without
        // freeing, so it would leak. An out-only element may be uninitialised and must not be
        // freed.
        if (in) FreeValue(element, data + k * size);
        hr = ReadValue(r, element, data + k * size, iid);
      }
    } else if (IsPointer(p)) {
      void* target = *static_cast<void**>(argv[i]);
      const bool has = r.U8() != 0;
      // The answer must agree with the caller on whether the pointer is null; otherwise the bytes
      // that follow would be read as the wrong thing.
      if (r.Failed() || has != (target != nullptr)) return kBadData;
      // The argument block stays the caller's, so it is updated in place rather than freed and
      // rebuilt like other values.
      if (target && element.kind == TypeKind::DispParams) {
        hr = ReadDispParamsBack(r, *static_cast<DISPPARAMS*>(target));
      } else if (target) {
        if (in) FreeValue(element, target);
        hr = ReadValue(r, element, target, iid);
      }
    }
    if (FAILED(hr)) return hr;
  }
  // Bytes left over mean that the two sides disagree on the signature, so the answer is refused
  // even though every parameter was read.
  return r.AtEnd() ? S_OK : kBadData;
}

// Writes one value, with `value` pointing at its storage. The iid matters only to interface
// pointers. A failure can leave part of the value in the writer.
HRESULT Marshaller::WriteValue(WireWriter& w, const TypeDesc& type, const void* value, const IID* iid) {
  if (const size_t n = ScalarSize(type.kind)) {
    w.Bytes(value, n);
    return S_OK;
  }
  switch (type.kind) {
    case TypeKind::Bstr: {
      const BSTR text = *static_cast<const BSTR*>(value);
      // The flag keeps a null string apart from an empty one: null is a single 0, empty is 1
      // followed by length 0.
      w.U8(text != nullptr);
      if (text) {
        // The stored length is used, so embedded NUL characters travel too; a WString ends at its
        // first NUL.
        const UINT length = SysStringLen(text);
        w.U32(length);
        w.Bytes(text, length * sizeof(OLECHAR));
      }
      return S_OK;
    }
    case TypeKind::WString: {
      const OLECHAR* text = *static_cast<const OLECHAR* const*>(value);
      w.U8(text != nullptr);
      if (text) {
        const size_t length = std::char_traits<char16_t>::length(text);
        w.U32(static_cast<uint32_t>(length));
        w.Bytes(text, length * sizeof(OLECHAR));
      }
      return S_OK;
    }
    case TypeKind::Variant:
      return WriteVariant(w, *static_cast<const VARIANT*>(value));
    case TypeKind::Interface:
    // A Void value is treated as an interface pointer, as for a `void**` result whose type another
    // argument names. ReadValue and FreeValue treat it the same way.
    case TypeKind::Void:
      return MarshalInterface(w, *static_cast<IUnknown* const*>(value), iid ? *iid : IID_IUnknown);
    case TypeKind::SafeArray:
      return WriteSafeArray(w, *static_cast<SAFEARRAY* const*>(value), type.vt & VT_TYPEMASK);
    case TypeKind::Struct: {
      if (!type.structInfo) return DISP_E_BADVARTYPE;
      // Fields go one at a time, not as a block, because strings and interfaces inside need their
      // own encoding. Padding is not sent, and a pointer field is refused.
      for (uint16_t f = 0; f < type.structInfo->fieldCount; ++f) {
        const auto& field = type.structInfo->fields[f];
        if (field.type.indirection != 0) return DISP_E_BADVARTYPE;
        const HRESULT hr = WriteValue(w, field.type, static_cast<const uint8_t*>(value) + field.offset, field.type.iid);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    case TypeKind::DispParams:
      return WriteDispParams(w, *static_cast<const DISPPARAMS*>(value));
    // The reserved pointer and the deferred fill-in callback are left out, as an address means
    // nothing in another process.
    case TypeKind::ExcepInfo: {
      const auto& info = *static_cast<const EXCEPINFO*>(value);
      w.U16(info.wCode);
      w.U32(info.dwHelpContext);
      w.U32(static_cast<uint32_t>(info.scode));
      for (const BSTR* text : {&info.bstrSource, &info.bstrDescription, &info.bstrHelpFile})
        WriteValue(w, {TypeKind::Bstr, 0, VT_BSTR, nullptr, "BSTR", nullptr}, text, nullptr);
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

// Reads one value into storage whose old contents are ignored, not freed. Pointers are nulled
// before anything can fail, so FreeValue may be called on the result even after an error.
HRESULT Marshaller::ReadValue(WireReader& r, const TypeDesc& type, void* value, const IID* iid) {
  if (const size_t n = ScalarSize(type.kind)) return r.Bytes(value, n) ? S_OK : kBadData;
  switch (type.kind) {
    case TypeKind::Bstr: {
      auto& text = *static_cast<BSTR*>(value);
      text = nullptr;
      if (r.U8() == 0) return r.Failed() ? kBadData : S_OK;
      const uint32_t length = r.U32();
      // The length is held against the bytes that remain before memory is allocated, so a huge
      // length in a short message fails here.
      if (!r.Has(length, sizeof(OLECHAR))) return kBadData;
      text = SysAllocStringLen(nullptr, length);
      if (!text) return E_OUTOFMEMORY;
      r.Bytes(text, length * sizeof(OLECHAR));
      return S_OK;
    }
    case TypeKind::WString: {
      auto& text = *static_cast<OLECHAR**>(value);
      text = nullptr;
      if (r.U8() == 0) return r.Failed() ? kBadData : S_OK;
      const uint32_t length = r.U32();
      if (!r.Has(length, sizeof(OLECHAR))) return kBadData;
      // The length is widened before 1 is added for the terminator, which does not travel; in 32
      // bits 4294967295 + 1 would wrap to 0.
      text = static_cast<OLECHAR*>(CoTaskMemAlloc((size_t{length} + 1) * sizeof(OLECHAR)));
      if (!text) return E_OUTOFMEMORY;
      r.Bytes(text, length * sizeof(OLECHAR));
      text[length] = u'\0';
      return S_OK;
    }
    case TypeKind::Variant:
      return ReadVariant(r, *static_cast<VARIANT*>(value));
    case TypeKind::Interface:
    case TypeKind::Void:
      return UnmarshalInterface(r, iid ? *iid : IID_IUnknown, static_cast<void**>(value));
    case TypeKind::SafeArray:
      return ReadSafeArray(r, static_cast<SAFEARRAY**>(value), type.vt & VT_TYPEMASK);
    case TypeKind::Struct: {
      if (!type.structInfo) return DISP_E_BADVARTYPE;
      // Clearing first leaves the fields after a failed one null, so that FreeValue can walk the
      // whole struct.
      std::memset(value, 0, type.structInfo->size);
      for (uint16_t f = 0; f < type.structInfo->fieldCount; ++f) {
        const auto& field = type.structInfo->fields[f];
        if (field.type.indirection != 0) return DISP_E_BADVARTYPE;
        const HRESULT hr = ReadValue(r, field.type, static_cast<uint8_t*>(value) + field.offset, field.type.iid);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    case TypeKind::DispParams:
      return ReadDispParams(r, *static_cast<DISPPARAMS*>(value));
    case TypeKind::ExcepInfo: {
      auto& info = *static_cast<EXCEPINFO*>(value);
      // Nulls the strings before the first read that can fail, and also the members that
      // WriteValue does not send.
      info = {};
      info.wCode = r.U16();
      info.dwHelpContext = r.U32();
      info.scode = static_cast<SCODE>(r.U32());
      for (BSTR* text : {&info.bstrSource, &info.bstrDescription, &info.bstrHelpFile}) {
        const HRESULT hr = ReadValue(r, {TypeKind::Bstr, 0, VT_BSTR, nullptr, "BSTR", nullptr}, text, nullptr);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

// Gives up what a value owns and leaves the storage empty, so a second call on the same value does
// nothing. Scalars own nothing and fall through to the default.
void Marshaller::FreeValue(const TypeDesc& type, void* value) {
  switch (type.kind) {
    case TypeKind::Bstr:
      SysFreeString(*static_cast<BSTR*>(value));
      *static_cast<BSTR*>(value) = nullptr;
      break;
    case TypeKind::WString:
      CoTaskMemFree(*static_cast<OLECHAR**>(value));
      *static_cast<OLECHAR**>(value) = nullptr;
      break;
    case TypeKind::Variant:
      VariantClear(static_cast<VARIANT*>(value));
      break;
    case TypeKind::Interface:
    case TypeKind::Void:
      if (auto*& p = *static_cast<IUnknown**>(value)) {
        p->Release();
        p = nullptr;
      }
      break;
    case TypeKind::SafeArray:
      if (auto*& array = *static_cast<SAFEARRAY**>(value)) {
        SafeArrayDestroy(array);
        array = nullptr;
      }
      break;
    case TypeKind::DispParams:
      FreeDispParams(*static_cast<DISPPARAMS*>(value));
      break;
    case TypeKind::ExcepInfo: {
      auto& info = *static_cast<EXCEPINFO*>(value);
      for (BSTR* text : {&info.bstrSource, &info.bstrDescription, &info.bstrHelpFile}) {
        SysFreeString(*text);
        *text = nullptr;
      }
      break;
    }
    case TypeKind::Struct:
      if (type.structInfo)
        for (uint16_t f = 0; f < type.structInfo->fieldCount; ++f)
          FreeValue(type.structInfo->fields[f].type, static_cast<uint8_t*>(value) + type.structInfo->fields[f].offset);
      break;
    default:
      break;
  }
}

// Writes the type first, since ReadVariant chooses the decoding by it. By-reference variants are
// refused here; WriteDispParams unwraps them before calling.
HRESULT Marshaller::WriteVariant(WireWriter& w, const VARIANT& v) {
  if (v.vt & VT_BYREF) return DISP_E_BADVARTYPE;
  w.U16(v.vt);
  if (v.vt & VT_ARRAY) return WriteSafeArray(w, v.parray, v.vt & VT_TYPEMASK);
  if (const size_t n = qn::oleaut::PlainValueSize(v.vt)) {
    // The members of the VARIANT's union share one address, so that of llVal serves for every
    // plain type; only the first n bytes are sent.
    w.Bytes(&v.llVal, n);
    return S_OK;
  }
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return S_OK;
    case VT_BSTR:
      return WriteValue(w, {TypeKind::Bstr, 0, VT_BSTR, nullptr, "BSTR", nullptr}, &v.bstrVal, nullptr);
    case VT_UNKNOWN:
      return MarshalInterface(w, v.punkVal, IID_IUnknown);
    case VT_DISPATCH:
      return MarshalInterface(w, v.pdispVal, IID_IDispatch);
    default:
      return DISP_E_BADVARTYPE;
  }
}

// Whatever the VARIANT held before is not released, so pass one that is empty or uninitialised.
HRESULT Marshaller::ReadVariant(WireReader& r, VARIANT& v) {
  VariantInit(&v);
  const VARTYPE vt = r.U16();
  if (r.Failed()) return kBadData;
  HRESULT hr = S_OK;
  if (vt & VT_BYREF) return kBadData;
  if (vt & VT_ARRAY) {
    hr = ReadSafeArray(r, &v.parray, vt & VT_TYPEMASK);
  } else if (const size_t n = qn::oleaut::PlainValueSize(vt)) {
    hr = r.Bytes(&v.llVal, n) ? S_OK : kBadData;
  } else if (vt == VT_EMPTY || vt == VT_NULL) {
  } else if (vt == VT_BSTR) {
    hr = ReadValue(r, {TypeKind::Bstr, 0, VT_BSTR, nullptr, "BSTR", nullptr}, &v.bstrVal, nullptr);
  } else if (vt == VT_UNKNOWN) {
    hr = UnmarshalInterface(r, IID_IUnknown, reinterpret_cast<void**>(&v.punkVal));
  } else if (vt == VT_DISPATCH) {
    hr = UnmarshalInterface(r, IID_IDispatch, reinterpret_cast<void**>(&v.pdispVal));
  } else {
    return kBadData;
  }
  // The type is set only once the payload is complete. After a failure the variant is still
  // VT_EMPTY, and VariantClear will not touch a half-read member.
  if (SUCCEEDED(hr)) v.vt = vt;
  return hr;
}

namespace {

// How an argument of IDispatch::Invoke travels.
enum : uint8_t { kByValue = 0, kByReference = 1, kVariantByReference = 2 };

// Where a by-reference argument's value lives: every VARIANT member starts at one place.
void* ValuePlace(VARIANT& v) { return &v.llVal; }

}  // namespace

// Writes both counts, the named ids, then each argument behind a byte saying how it was passed.
// ReadDispParams and ReadDispParamsBack both expect this layout.
HRESULT Marshaller::WriteDispParams(WireWriter& w, const DISPPARAMS& params) {
  if ((params.cArgs && !params.rgvarg) || (params.cNamedArgs && !params.rgdispidNamedArgs)) return E_INVALIDARG;
  w.U32(params.cArgs);
  w.U32(params.cNamedArgs);
  for (UINT k = 0; k < params.cNamedArgs; ++k) w.Put<DISPID>(params.rgdispidNamedArgs[k]);
  for (UINT k = 0; k < params.cArgs; ++k) {
    const VARIANT& arg = params.rgvarg[k];
    HRESULT hr;
    // A reference to a whole VARIANT has its own tag because the callee may change the type inside
    // it, while a typed reference must keep its type.
    if (arg.vt == (VT_BYREF | VT_VARIANT)) {
      w.U8(kVariantByReference);
      hr = WriteVariant(w, *arg.pvarVal);
    } else if (arg.vt & VT_BYREF) {
      // The value it points at, as a VARIANT of its own (borrowed, not cleared).
      VARIANT value;
      VariantInit(&value);
      value.vt = arg.vt & ~VT_BYREF;
      const bool pointer =
          value.vt & VT_ARRAY || value.vt == VT_BSTR || value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH;
      // Number of bytes behind the reference: VT_BYREF | VT_I4 points at 4 bytes, VT_BYREF |
      // VT_BSTR at one pointer. A type that is neither pointer-like nor plain gives 0 and is
      // refused below.
      const size_t size = pointer ? sizeof(void*) : qn::oleaut::PlainValueSize(value.vt);
      if (size == 0 || arg.byref == nullptr) return DISP_E_BADVARTYPE;
      std::memcpy(ValuePlace(value), arg.byref, size);
      w.U8(kByReference);
      hr = WriteVariant(w, value);
    } else {
      w.U8(kByValue);
      hr = WriteVariant(w, arg);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Rebuilds the arguments in memory of this process. Each by-reference argument points into a value
// slot of the same block, where the callee's changes can be picked up afterwards. FreeDispParams
// releases the result, also after a failure halfway.
HRESULT Marshaller::ReadDispParams(WireReader& r, DISPPARAMS& params) {
  params = {};
  const uint32_t args = r.U32();
  const uint32_t named = r.U32();
  // Every argument takes at least 3 bytes, one for how it was passed and two for its type, so 1000
  // arguments need 3000 remaining bytes before anything is allocated.
  if (r.Failed() || named > args || !r.Has(args, 3) || !r.Has(named, sizeof(DISPID))) return RPC_E_INVALID_DATA;
  // One block: the arguments, the values of by-reference ones behind them, the named ids.
  const size_t bytes = 2 * size_t{args} * sizeof(VARIANT) + size_t{named} * sizeof(DISPID);
  // With 2 arguments, 1 named id and 24-byte VARIANTs this is 2 * 2 * 24 + 4 = 100 bytes:
  // arguments in slots 0 and 1, their values in 2 and 3, the id at offset 96. An empty call asks
  // for 1 byte, so that null can only mean out of memory.
  auto* block = static_cast<VARIANT*>(CoTaskMemAlloc(bytes ? bytes : 1));
  if (!block) return E_OUTOFMEMORY;
  // All zero makes every slot VT_EMPTY, so the block can be freed whichever argument fails to
  // read.
  std::memset(static_cast<void*>(block), 0, bytes);
  params.rgvarg = args ? block : nullptr;
  params.cArgs = args;
  params.rgdispidNamedArgs = named ? reinterpret_cast<DISPID*>(block + 2 * args) : nullptr;
  params.cNamedArgs = named;
  // No arguments also means no named ids, by the check above, so both pointers are null and
  // nothing refers to the block.
  if (!args) CoTaskMemFree(block);
  for (uint32_t k = 0; k < named; ++k) params.rgdispidNamedArgs[k] = r.Get<DISPID>();
  for (uint32_t k = 0; k < args; ++k) {
    VARIANT& arg = params.rgvarg[k];
    VARIANT& value = params.rgvarg[args + k];
    const uint8_t how = r.U8();
    HRESULT hr;
    if (how == kByValue) {
      hr = ReadVariant(r, arg);
    } else if (how == kByReference || how == kVariantByReference) {
      hr = ReadVariant(r, value);
      if (SUCCEEDED(hr)) {
        if (how == kVariantByReference) {
          arg.vt = VT_BYREF | VT_VARIANT;
          arg.pvarVal = &value;
        } else if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
          hr = RPC_E_INVALID_DATA;
        } else {
          arg.vt = VT_BYREF | value.vt;
          arg.byref = ValuePlace(value);
        }
      }
    } else {
      hr = RPC_E_INVALID_DATA;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Applies the callee's changes to the caller's arguments. Only storage behind references is
// written; named ids and by-value arguments are decoded merely to move the reader past them.
HRESULT Marshaller::ReadDispParamsBack(WireReader& r, DISPPARAMS& params) {
  const uint32_t args = r.U32();
  const uint32_t named = r.U32();
  if (r.Failed() || args != params.cArgs || named != params.cNamedArgs || !r.Has(named, sizeof(DISPID)))
    return RPC_E_INVALID_DATA;
  for (uint32_t k = 0; k < named; ++k) r.Get<DISPID>();
  for (uint32_t k = 0; k < args; ++k) {
    VARIANT& arg = params.rgvarg[k];
    const uint8_t how = r.U8();
    VARIANT value;
    const HRESULT hr = ReadVariant(r, value);
    if (FAILED(hr)) return hr;
    if (how == kVariantByReference && arg.vt == (VT_BYREF | VT_VARIANT)) {
      // The old contents are released and the new ones moved in bit by bit. `value` is not cleared
      // afterwards, since what it owned now belongs to the caller.
      VariantClear(arg.pvarVal);
      *arg.pvarVal = value;
    } else if (how == kByReference && (arg.vt & VT_BYREF) && value.vt == (arg.vt & ~VT_BYREF)) {
      // The callee's value replaces the caller's, which it owned until now.
      const bool owning =
          value.vt & VT_ARRAY || value.vt == VT_BSTR || value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH;
      // The old pointer is wrapped in a VARIANT of the same type so that VariantClear picks the
      // matching release for a string, interface or array.
      if (owning) {
        VARIANT old;
        VariantInit(&old);
        old.vt = value.vt;
        std::memcpy(ValuePlace(old), arg.byref, sizeof(void*));
        VariantClear(&old);
      }
      // Copies only as many bytes as the caller's variable has: 4 for VT_I4, one pointer for a
      // string. Ownership moves with the bits, so `value` is left uncleared here too.
      std::memcpy(arg.byref, ValuePlace(value), owning ? sizeof(void*) : qn::oleaut::PlainValueSize(value.vt));
    } else if (how == kByValue && !(arg.vt & VT_BYREF)) {
      VariantClear(&value);
    } else {
      VariantClear(&value);
      return RPC_E_INVALID_DATA;
    }
  }
  return S_OK;
}

// Only for blocks built by ReadDispParams: it looks for value slots behind the arguments, which a
// caller's own DISPPARAMS does not have.
void Marshaller::FreeDispParams(DISPPARAMS& params) {
  if (params.rgvarg) {
    for (UINT k = 0; k < params.cArgs; ++k) {
      VARIANT& arg = params.rgvarg[k];
      // VariantClear on a by-reference argument frees nothing it points at, so the value slot is
      // cleared instead. For a by-value argument that slot was left empty.
      VariantClear(arg.vt & VT_BYREF ? &params.rgvarg[params.cArgs + k] : &arg);
    }
    CoTaskMemFree(params.rgvarg);
  } else if (params.rgdispidNamedArgs) {
    CoTaskMemFree(params.rgdispidNamedArgs);
  }
  params = {};
}

// Writes a presence flag, the number of dimensions, a count and lower bound for each, then the
// elements as one run of bytes.
HRESULT Marshaller::WriteSafeArray(WireWriter& w, SAFEARRAY* array, VARTYPE elementVt) {
  w.U8(array != nullptr);
  if (!array) return S_OK;
  const size_t elementSize = qn::oleaut::PlainValueSize(elementVt);
  // Arrays of strings, variants or interfaces do not travel (none of the system's do).
  if (elementSize == 0 || SafeArrayGetElemsize(array) != elementSize) return DISP_E_BADVARTYPE;
  const UINT dims = SafeArrayGetDim(array);
  w.U16(static_cast<uint16_t>(dims));
  uint64_t total = 1;
  // Dimensions are numbered from 1 and sent in that order, which is also the order SafeArrayCreate
  // takes its bounds in.
  for (UINT d = 1; d <= dims; ++d) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, d, &lower);
    SafeArrayGetUBound(array, d, &upper);
    // Bounds are inclusive: 1 to 3 gives 3 elements, and 0 to -1 gives none. The subtraction is
    // done in 64 bits because the distance between two LONGs may not fit in one.
    const uint32_t count = static_cast<uint32_t>(static_cast<int64_t>(upper) - lower + 1);
    w.U32(count);
    w.Put<LONG>(lower);
    total *= count;
  }
  if (total * elementSize > kMaxFrameSize) return E_INVALIDARG;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return DISP_E_ARRAYISLOCKED;
  w.Reserve(total * elementSize);
  w.Bytes(data, total * elementSize);
  SafeArrayUnaccessData(array);
  return S_OK;
}

// Mirrors WriteSafeArray. The element type comes from the caller, not from these bytes, and
// `*array` stays null unless the whole array was read.
HRESULT Marshaller::ReadSafeArray(WireReader& r, SAFEARRAY** array, VARTYPE elementVt) {
  *array = nullptr;
  if (r.U8() == 0) return r.Failed() ? kBadData : S_OK;
  const size_t elementSize = qn::oleaut::PlainValueSize(elementVt);
  const uint16_t dims = r.U16();
  // Each dimension needs 8 bytes, a 4-byte count and a 4-byte lower bound.
  if (elementSize == 0 || dims == 0 || dims > 64 || !r.Has(dims, 8)) return kBadData;
  std::vector<SAFEARRAYBOUND> bounds(dims);
  uint64_t total = 1;
  for (auto& bound : bounds) {
    bound.cElements = r.U32();
    bound.lLbound = r.Get<LONG>();
    total *= bound.cElements;
    // Tested after each dimension, as a single test at the end could miss a wrapped product: four
    // counts of 65536 multiply to 2^64, which is 0 in 64 bits.
    if (total > kMaxFrameSize) return kBadData;
  }
  if (!r.Has(total, elementSize)) return kBadData;
  SAFEARRAY* created = SafeArrayCreate(elementVt, dims, bounds.data());
  if (!created) return E_OUTOFMEMORY;
  void* data = nullptr;
  SafeArrayAccessData(created, &data);
  r.Bytes(data, total * elementSize);
  SafeArrayUnaccessData(created);
  *array = created;
  return S_OK;
}

// Writes a tag and, unless the pointer is null, an object id. The tags are from the sender's side.
// Nothing is written when it fails.
HRESULT Marshaller::MarshalInterface(WireWriter& w, IUnknown* pointer, REFIID iid) {
  if (!pointer) {
    w.U8(kNullPointer);
    return S_OK;
  }
  // If the pointer is a proxy for an object of this same peer, its own id goes back and the peer
  // gets its object directly. A proxy from another connection is exported below like a local
  // object, so calls on it pass through this process.
  if (ProxyManager* proxy = ProxyManager::FromPointer(pointer)) {
    const bool home = proxy->ConnectionId() == m_connection->Id();
    const uint64_t objectId = proxy->ObjectId();
    // FromPointer handed out a reference; both ids are copied before it is dropped.
    proxy->Release();
    if (home) {
      w.U8(kReceiversObject);
      w.U64(objectId);
      return S_OK;
    }
  }
  // The peer can call it only through a stub of this process.
  if (iid != IID_IUnknown && !FindProxyStub(iid)) return E_NOINTERFACE;
  IUnknown* identity = nullptr;
  // COM gives one IUnknown pointer per object whichever interface is asked, so the export table
  // sees the object's identity and not the interface at hand.
  const HRESULT hr = pointer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (FAILED(hr)) return hr;
  const uint64_t objectId = ExportTable::Instance().Export(identity, *m_connection, StaApartment::Current());
  identity->Release();
  // 0 is no valid object id; UnmarshalInterface refuses it as well.
  if (objectId == 0) return RPC_S_CALL_FAILED_HR;
  w.U8(kSendersObject);
  w.U64(objectId);
  return S_OK;
}

// Undoes MarshalInterface. The sender's object becomes a proxy here, and an object of the receiver
// is looked up in this process's exports. On success the caller owns a reference, or gets null
// with S_OK for a null pointer.
HRESULT Marshaller::UnmarshalInterface(WireReader& r, REFIID iid, void** ppv) {
  *ppv = nullptr;
  const uint8_t tag = r.U8();
  if (r.Failed()) return kBadData;
  if (tag == kNullPointer) return S_OK;
  const uint64_t objectId = r.U64();
  if (r.Failed() || objectId == 0) return kBadData;
  if (tag == kSendersObject) return ProxyManager::Unmarshal(m_connection, objectId, iid, ppv);
  if (tag != kReceiversObject) return kBadData;
  // One of this process's objects coming home: the object itself, not a proxy of a proxy.
  const auto object = ExportTable::Instance().Find(objectId, m_connection->Id());
  // An id that the export table does not find for this connection counts as bad data.
  if (!object) return kBadData;
  return object->QueryInterface(iid, ppv);
}

}  // namespace qn

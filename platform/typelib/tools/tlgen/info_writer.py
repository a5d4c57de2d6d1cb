"""Writes <Name>_info.h: typed descriptions, late-bound call thunks, registration data."""

from .cppcommon import info_namespace, u16_literal
from .header_writer import ordered_interfaces

# VARTYPE -> (VARIANT member by value, VARIANT member by reference)
MEMBERS = {
    "VT_I1": ("cVal", "pcVal"),
    "VT_UI1": ("bVal", "pbVal"),
    "VT_I2": ("iVal", "piVal"),
    "VT_UI2": ("uiVal", "puiVal"),
    "VT_I4": ("lVal", "plVal"),
    "VT_UI4": ("ulVal", "pulVal"),
    "VT_I8": ("llVal", "pllVal"),
    "VT_UI8": ("ullVal", "pullVal"),
    "VT_INT": ("intVal", "pintVal"),
    "VT_UINT": ("uintVal", "puintVal"),
    "VT_R4": ("fltVal", "pfltVal"),
    "VT_R8": ("dblVal", "pdblVal"),
    "VT_BOOL": ("boolVal", "pboolVal"),
    "VT_DATE": ("date", "pdate"),
    "VT_ERROR": ("scode", "pscode"),
    "VT_BSTR": ("bstrVal", "pbstrVal"),
}

KIND = "qn::typelib::TypeKind::"


def struct_ref(s):
    return f"&{info_namespace(s.library)}::k{s.name}_struct"


def type_desc(t):
    if t.kind == "Interface":
        iid = f"&::{t.interface.name}::kIID" if t.interface is not None else "nullptr"
    else:
        iid = "nullptr"
    vt = f"static_cast<VARTYPE>({t.vt})" if t.vt else "VT_EMPTY"
    struct = struct_ref(t.struct) if t.kind == "Struct" else "nullptr"
    return f'{{{KIND}{t.kind}, {t.indirection}, {vt}, {iid}, "{t.cpp}", {struct}}}'


def param_flags(p):
    flags = []
    if p.is_in:
        flags.append("qn::typelib::kParamIn")
    if p.is_out:
        flags.append("qn::typelib::kParamOut")
    if p.is_retval:
        flags.append("qn::typelib::kParamRetval")
    if p.optional:
        flags.append("qn::typelib::kParamOptional")
    if p.default is not None:
        flags.append("qn::typelib::kParamHasDefault")
    if p.type.by_const_ref:
        flags.append("qn::typelib::kParamByConstRef")
    if p.unique:
        flags.append("qn::typelib::kParamUnique")
    return " | ".join(flags) if flags else "0"


def default_value(p):
    if p.default is None:
        return "{VT_EMPTY, 0, 0.0, nullptr}"
    vt, integer, real, text = p.default
    int_text = f"{integer}LL" if integer != -2**63 else "(-9223372036854775807LL - 1)"
    return f"{{{vt}, {int_text}, {real!r}, {u16_literal(text)}}}"


def param_info(p):
    return (f'{{"{p.name}", {type_desc(p.type)}, static_cast<uint8_t>({param_flags(p)}), '
            f"{p.iid_is}, {p.size_is}, {p.length_is}, {default_value(p)}}}")


def is_byref_arg(p):
    """Whether Invoke hands this argument over as VT_BYREF (the callee reads or writes through it)."""
    t = p.type
    if p.is_out:
        return True
    return t.indirection >= 1 and not (t.kind == "Variant" and t.indirection == 1)


def wants_thunk(itf):
    return (itf.dual or itf.oleautomation) and itf.derives_dispatch and not itf.is_dispinterface


class ThunkWriter:
    def __init__(self, w):
        self.w = w

    def write(self, itf, m, name):
        args = [p for p in m.params if not p.is_retval]
        retval = m.params[-1] if m.params and m.params[-1].is_retval else None
        pre, post, call_args = [], [], []
        for i, p in enumerate(args):
            t = p.type
            if is_byref_arg(p):
                if t.kind == "Variant":
                    call_args.append(f"a[{i}].pvarVal")
                elif t.kind == "Enum":
                    pre.append(f"  {t.cpp} e{i} = static_cast<{t.cpp}>(*a[{i}].plVal);")
                    post.append(f"    *a[{i}].plVal = static_cast<LONG>(e{i});")
                    call_args.append(f"&e{i}")
                elif t.kind == "Interface":
                    call_args.append(f"reinterpret_cast<::{t.cpp}**>(a[{i}].ppunkVal)")
                elif t.kind == "SafeArray":
                    call_args.append(f"a[{i}].pparray")
                else:
                    call_args.append(f"a[{i}].{MEMBERS[t.vt][1]}")
            elif t.kind == "Variant":
                call_args.append(f"&a[{i}]" if t.indirection == 1 else f"a[{i}]")
            elif t.kind == "Enum":
                call_args.append(f"static_cast<{t.cpp}>(a[{i}].lVal)")
            elif t.kind == "Interface":
                call_args.append(f"static_cast<::{t.cpp}*>(static_cast<void*>(a[{i}].punkVal))")
            elif t.kind == "SafeArray":
                call_args.append(f"a[{i}].parray")
            else:
                call_args.append(f"a[{i}].{MEMBERS[t.vt][0]}")
        result_lines = []
        if retval is not None:
            t = retval.type
            if t.kind == "Variant":
                call_args.append("r")
            else:
                if t.kind == "Interface":
                    pre.append(f"  ::{t.cpp}* v = nullptr;")
                    member = "pdispVal" if t.vt == "VT_DISPATCH" else "punkVal"
                    result_lines = [f"r->vt = {t.vt};", f"r->{member} = v;"]
                elif t.kind == "SafeArray":
                    pre.append("  SAFEARRAY* v = nullptr;")
                    result_lines = [f"r->vt = static_cast<VARTYPE>({t.vt});", "r->parray = v;"]
                elif t.kind == "Enum":
                    pre.append(f"  {t.cpp} v{{}};")
                    result_lines = ["r->vt = VT_I4;", "r->lVal = static_cast<LONG>(v);"]
                else:
                    pre.append(f"  {t.cpp} v{{}};")
                    result_lines = [f"r->vt = {t.vt};", f"r->{MEMBERS[t.vt][0]} = v;"]
                call_args.append("&v")
        uses_a = bool(args)
        uses_r = retval is not None
        sig_a = "VARIANTARG* a" if uses_a else "VARIANTARG*"
        sig_r = "VARIANT* r" if uses_r else "VARIANT*"
        w = self.w
        w(f"inline HRESULT {name}(IUnknown* self, {sig_a}, {sig_r}) {{")
        for line in pre:
            w(line)
        call = f"static_cast<::{itf.name}*>(self)->{m.cpp_name}({', '.join(call_args)})"
        if not post and not result_lines:
            w(f"  return {call};")
        else:
            w(f"  const HRESULT hr = {call};")
            w("  if (SUCCEEDED(hr)) {")
            for line in post:
                w(line)
            for line in result_lines:
                w(f"    {line}")
            w("  }")
            w("  return hr;")
        w("}")


def write_info(lib, source_name):
    out = []
    w = out.append
    ns = info_namespace(lib)
    w(f"// Generated by typelibgen.py from {source_name}. Do not edit.")
    w("#pragma once")
    w("")
    w("#include <cstddef>")
    w("#include <cstdint>")
    w("")
    w(f'#include "{lib.base_name}.h"')
    for imp in lib.imported:
        w(f'#include "{imp.base_name}_info.h"')
    w('#include "InterfaceRegistry.h"')
    w('#include "TypeLibInfo.h"')
    w("")
    w(f"namespace {ns} {{")
    w("")
    for e in lib.enums:
        w(f"inline constexpr qn::typelib::EnumValueInfo k{e.name}_values[] = {{")
        for name, value in e.values:
            w(f'    {{"{name}", {value}}},')
        w("};")
        w(f'inline constexpr qn::typelib::EnumInfo k{e.name}_enum = {{"{e.name}", {len(e.values)}, '
          f"k{e.name}_values}};")
        w("")
    for s in lib.structs:
        w(f"inline constexpr qn::typelib::FieldInfo k{s.name}_fields[] = {{")
        for fname, t, _ in s.fields:
            w(f'    {{"{fname}", {type_desc(t)}, offsetof(::{s.name}, {fname})}},')
        w("};")
        w(f'inline constexpr qn::typelib::StructInfo k{s.name}_struct = {{"{s.name}", sizeof(::{s.name}), '
          f"{len(s.fields)}, k{s.name}_fields}};")
        w("")
    thunks = ThunkWriter(w)
    for itf in ordered_interfaces(lib):
        write_interface_info(w, thunks, itf)
    w(f"inline constexpr const qn::typelib::InterfaceInfo* kInterfaces[] = {{")
    for itf in lib.interfaces:
        w(f"    &k{itf.name}_info,")
    if not lib.interfaces:
        w("    nullptr,")
    w("};")
    for cc in lib.coclasses:
        w(f"inline constexpr qn::typelib::CoclassInterfaceInfo k{cc.name}_interfaces[] = {{")
        for itf, default, source in cc.resolved:
            flags = []
            if default:
                flags.append("qn::typelib::kImplDefault")
            if source:
                flags.append("qn::typelib::kImplSource")
            flag_text = " | ".join(flags) if flags else "0"
            w(f'    {{"{itf.name}", &::{itf.name}::kIID, static_cast<uint8_t>({flag_text})}},')
        w("};")
    w("inline constexpr qn::typelib::CoclassInfo kCoclasses[] = {")
    for cc in lib.coclasses:
        flags = "qn::typelib::kCoclassNoncreatable" if cc.noncreatable else "0"
        w(f'    {{"{cc.name}", &CLSID_{cc.name}, {u16_literal(cc.helpstring)}, {flags}, {len(cc.resolved)}, '
          f"k{cc.name}_interfaces}},")
    if not lib.coclasses:
        w('    {"", nullptr, nullptr, 0, 0, nullptr},')
    w("};")
    w("inline constexpr const qn::typelib::EnumInfo* kEnums[] = {")
    for e in lib.enums:
        w(f"    &k{e.name}_enum,")
    if not lib.enums:
        w("    nullptr,")
    w("};")
    w("inline constexpr const qn::typelib::StructInfo* kStructs[] = {")
    for s in lib.structs:
        w(f"    &k{s.name}_struct,")
    if not lib.structs:
        w("    nullptr,")
    w("};")
    w("")
    w(f"}}  // namespace {ns}")
    w("")
    major, minor = lib.version
    w(f"// Registration data of {lib.name}: LIBID, version, help string, coclasses.")
    w(f"inline constexpr qn::typelib::LibraryInfo kTypeLib_{lib.name} = {{")
    w(f'    "{lib.name}", &LIBID_{lib.name}, {major}, {minor}, {u16_literal(lib.helpstring)},')
    w(f"    {len(lib.interfaces)}, {ns}::kInterfaces,")
    w(f"    {len(lib.coclasses)}, {ns}::kCoclasses,")
    w(f"    {len(lib.enums)}, {ns}::kEnums,")
    w(f"    {len(lib.structs)}, {ns}::kStructs,")
    w("};")
    w("")
    w(f"namespace {ns} {{")
    w("// Makes the descriptions findable by IID in this process (for the marshaller).")
    w(f"inline const qn::typelib::LibraryRegistration kRegistration{{kTypeLib_{lib.name}}};")
    w(f"}}  // namespace {ns}")
    w("")
    if lib.interfaces:
        w("namespace qn::typelib {")
        for itf in lib.interfaces:
            w("template <>")
            w(f"struct InterfaceTraits<::{itf.name}> {{")
            w(f"  static constexpr const InterfaceInfo& info = ::{ns}::k{itf.name}_info;")
            w("};")
        w("}  // namespace qn::typelib")
        w("")
    return "\n".join(out)


def interface_flags(itf):
    flags = []
    if itf.dual:
        flags.append("qn::typelib::kInterfaceDual")
    if itf.oleautomation:
        flags.append("qn::typelib::kInterfaceOleAutomation")
    if itf.is_dispinterface:
        flags.append("qn::typelib::kInterfaceDispatchOnly")
    if itf.hidden:
        flags.append("qn::typelib::kInterfaceHidden")
    if itf.nonextensible:
        flags.append("qn::typelib::kInterfaceNonextensible")
    if itf.derives_dispatch:
        flags.append("qn::typelib::kInterfaceDerivesFromDispatch")
    return " | ".join(flags) if flags else "0"


def base_ref(itf):
    base = itf.base
    if base.builtin:
        return f"&{base.info_ref}"
    return f"&::{info_namespace(base.library)}::k{base.name}_info"


INVOKE_KINDS = {"func": "qn::typelib::kInvokeFunc", "get": "qn::typelib::kInvokePropertyGet",
                "put": "qn::typelib::kInvokePropertyPut", "putref": "qn::typelib::kInvokePropertyPutRef"}


def write_interface_info(w, thunks, itf):
    w(f"// {itf.kind_word} {itf.name}")
    prefix = f"k{itf.name}"
    make_thunks = wants_thunk(itf)
    for i, m in enumerate(itf.methods):
        if m.params:
            w(f"inline constexpr qn::typelib::ParamInfo {prefix}_m{i}_params[] = {{")
            for p in m.params:
                w(f"    {param_info(p)},")
            w("};")
        if itf.is_dispinterface and m.return_type.kind != "Void":
            r = m.return_type
            w(f"inline constexpr qn::typelib::ParamInfo {prefix}_m{i}_result = "
              f'{{"", {type_desc(r)}, qn::typelib::kParamOut, -1, -1, -1, {{VT_EMPTY, 0, 0.0, nullptr}}}};')
        if make_thunks:
            thunks.write(itf, m, f"{itf.name}_{m.cpp_name}_thunk")
    if itf.methods:
        w(f"inline constexpr qn::typelib::MethodInfo {prefix}_methods[] = {{")
        for i, m in enumerate(itf.methods):
            flags = []
            if m.restricted:
                flags.append("qn::typelib::kMethodRestricted")
            if m.hidden:
                flags.append("qn::typelib::kMethodHidden")
            flag_text = " | ".join(flags) if flags else "0"
            params = f"{prefix}_m{i}_params" if m.params else "nullptr"
            result = f"&{prefix}_m{i}_result" if itf.is_dispinterface and m.return_type.kind != "Void" else "nullptr"
            thunk = f"&{itf.name}_{m.cpp_name}_thunk" if make_thunks else "nullptr"
            w(f'    {{"{m.name}", {INVOKE_KINDS[m.invoke_kind]}, static_cast<uint8_t>({flag_text}), {m.slot}, '
              f"{m.dispid}, {len(m.params)}, {params}, {result}, {thunk}}},")
        w("};")
    methods = f"{prefix}_methods" if itf.methods else "nullptr"
    first_slot = 0 if itf.is_dispinterface else itf.first_slot
    w(f'inline constexpr qn::typelib::InterfaceInfo {prefix}_info = {{"{itf.name}", &::{itf.name}::kIID, '
      f"{base_ref(itf)}, static_cast<uint16_t>({interface_flags(itf)}), {first_slot}, {len(itf.methods)}, "
      f"{methods}, {u16_literal(itf.helpstring)}}};")
    w("")

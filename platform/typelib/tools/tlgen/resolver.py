"""Gives a parsed description its meaning: types, bases, slots, DISPIDs, and every check."""

import re

from .errors import DescriptionError
from .model import Interface
from .lexer import unescape

# name -> (TypeKind, C++ spelling, VARTYPE)
BASE_TYPES = {
    "long": ("Int32", "LONG", "VT_I4"),
    "LONG": ("Int32", "LONG", "VT_I4"),
    "BOOL": ("Int32", "BOOL", "VT_I4"),
    "DISPID": ("Int32", "DISPID", "VT_I4"),
    "ULONG": ("UInt32", "ULONG", "VT_UI4"),
    "DWORD": ("UInt32", "DWORD", "VT_UI4"),
    "LCID": ("UInt32", "LCID", "VT_UI4"),
    "short": ("Int16", "SHORT", "VT_I2"),
    "SHORT": ("Int16", "SHORT", "VT_I2"),
    "USHORT": ("UInt16", "USHORT", "VT_UI2"),
    "WORD": ("UInt16", "WORD", "VT_UI2"),
    "int": ("Int", "INT", "VT_INT"),
    "INT": ("Int", "INT", "VT_INT"),
    "UINT": ("UInt", "UINT", "VT_UINT"),
    "OLE_HANDLE": ("UInt", "OLE_HANDLE", "VT_UINT"),
    "hyper": ("Int64", "LONGLONG", "VT_I8"),
    "__int64": ("Int64", "LONGLONG", "VT_I8"),
    "LONGLONG": ("Int64", "LONGLONG", "VT_I8"),
    "LONG64": ("Int64", "LONG64", "VT_I8"),
    "ULONGLONG": ("UInt64", "ULONGLONG", "VT_UI8"),
    "ULONG64": ("UInt64", "ULONG64", "VT_UI8"),
    "DWORD64": ("UInt64", "DWORD64", "VT_UI8"),
    "char": ("Int8", "CHAR", "VT_I1"),
    "CHAR": ("Int8", "CHAR", "VT_I1"),
    "small": ("Int8", "CHAR", "VT_I1"),
    "BYTE": ("UInt8", "BYTE", "VT_UI1"),
    "UCHAR": ("UInt8", "UCHAR", "VT_UI1"),
    "byte": ("UInt8", "BYTE", "VT_UI1"),
    "float": ("Float", "float", "VT_R4"),
    "FLOAT": ("Float", "float", "VT_R4"),
    "double": ("Double", "double", "VT_R8"),
    "DOUBLE": ("Double", "double", "VT_R8"),
    "VARIANT_BOOL": ("Bool", "VARIANT_BOOL", "VT_BOOL"),
    "DATE": ("Date", "DATE", "VT_DATE"),
    "BSTR": ("Bstr", "BSTR", "VT_BSTR"),
    "VARIANT": ("Variant", "VARIANT", "VT_VARIANT"),
    "VARIANTARG": ("Variant", "VARIANTARG", "VT_VARIANT"),
    "HRESULT": ("Error", "HRESULT", "VT_ERROR"),
    "SCODE": ("Error", "SCODE", "VT_ERROR"),
    "GUID": ("Guid", "GUID", None),
    "IID": ("Guid", "IID", None),
    "CLSID": ("Guid", "CLSID", None),
    "REFIID": ("Guid", "REFIID", None),
    "REFGUID": ("Guid", "REFGUID", None),
    "REFCLSID": ("Guid", "REFCLSID", None),
    "LPWSTR": ("WString", "LPWSTR", None),
    "LPOLESTR": ("WString", "LPOLESTR", None),
    "LPCWSTR": ("WString", "LPCWSTR", None),
    "LPCOLESTR": ("WString", "LPCOLESTR", None),
    "void": ("Void", "void", None),
}

AUTOMATION_KINDS = {
    "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Int", "UInt",
    "Float", "Double", "Bool", "Date", "Bstr", "Variant", "Error", "Enum", "Interface", "SafeArray",
}
INTEGER_KINDS = {"Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Int", "UInt"}

DISPID_NAMES = {"DISPID_VALUE": 0, "DISPID_UNKNOWN": -1, "DISPID_PROPERTYPUT": -3,
                "DISPID_NEWENUM": -4, "DISPID_EVALUATE": -5}

LIBRARY_ATTRS = {"uuid", "version", "helpstring", "lcid", "helpfile", "helpcontext", "control", "hidden",
                 "restricted"}
INTERFACE_ATTRS = {"object", "uuid", "dual", "oleautomation", "nonextensible", "hidden", "helpstring",
                   "helpcontext", "pointer_default", "local", "restricted", "version"}
DISPINTERFACE_ATTRS = {"uuid", "helpstring", "hidden", "nonextensible", "helpcontext", "version", "restricted"}
METHOD_ATTRS = {"id", "propget", "propput", "propputref", "restricted", "hidden", "helpstring", "helpcontext",
                "source", "bindable", "requestedit", "displaybind", "defaultbind", "nonbrowsable",
                "defaultcollelem", "uidefault", "usesgetlasterror", "immediatebind", "readonly"}
PARAM_ATTRS = {"in", "out", "retval", "optional", "defaultvalue", "iid_is", "size_is", "length_is", "unique",
               "ref", "ptr", "string"}
ENUM_ATTRS = {"v1_enum", "helpstring", "public", "uuid", "hidden", "helpcontext"}
COCLASS_ATTRS = {"uuid", "helpstring", "noncreatable", "appobject", "control", "hidden", "licensed", "version",
                 "helpcontext"}
COCLASS_ITEM_ATTRS = {"default", "source", "restricted"}

_UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


def _builtin(name, base, slots, level, dispatch):
    itf = Interface(name, 0, None)
    itf.defined = True
    itf.builtin = True
    itf.base = base
    itf.slot_count = slots
    itf.level = level
    itf.derives_dispatch = dispatch
    itf.info_ref = {"IUnknown": "qn::typelib::kIUnknownInfo", "IDispatch": "qn::typelib::kIDispatchInfo",
                    "IEnumVARIANT": "qn::typelib::kIEnumVARIANTInfo"}[name]
    return itf


class Resolver:
    def __init__(self, libraries):
        self.libraries = libraries  # every Library: the main one and all it imports
        unk = _builtin("IUnknown", None, 3, 0, False)
        disp = _builtin("IDispatch", unk, 7, 1, True)
        enum_var = _builtin("IEnumVARIANT", unk, 7, 1, False)
        self.interfaces = {i.name: i for i in (unk, disp, enum_var)}
        self.enums = {}
        self.structs = {}
        self.coclasses = {}

    @staticmethod
    def error(path, line, message):
        raise DescriptionError(path, line, message)

    def resolve(self):
        for lib in self.libraries:
            self.check_attrs(lib.path, lib.attrs, LIBRARY_ATTRS, f"library '{lib.name}'")
            lib.uuid = self.uuid_of(lib.path, lib.attrs, lib.line, f"library '{lib.name}'")
            lib.version = self.version_of(lib)
            lib.helpstring = self.string_attr(lib.path, lib.attrs, "helpstring")
            self.collect(lib)
        for lib in self.libraries:
            for name, line, is_disp in lib.forwards:
                if name not in self.interfaces:
                    ext = Interface(name, line, lib)
                    ext.external = True
                    ext.is_dispinterface = is_disp
                    ext.base = self.interfaces["IUnknown"]
                    ext.slot_count = 3
                    ext.level = 1
                    self.interfaces[name] = ext
                    lib.externals = getattr(lib, "externals", []) + [ext]
        for lib in self.libraries:
            for itf in lib.interfaces:
                self.resolve_base(itf, [])
        for lib in self.libraries:
            for s in lib.structs:
                for fname, t, line in s.fields:
                    self.resolve_type(lib.path, t, f"field '{fname}'")
                    if t.kind in ("Void",) or (t.kind == "Struct" and t.indirection == 0 and t.struct is s):
                        self.error(lib.path, line, f"field '{fname}' has no usable type")
            for itf in lib.interfaces:
                self.resolve_interface(itf)
            for cc in lib.coclasses:
                self.resolve_coclass(cc)
        return self.libraries

    # -- symbols -----------------------------------------------------------------------

    def collect(self, lib):
        seen_here = {}
        for item in lib.order:
            name = item.name
            if name in seen_here or name in self.interfaces or name in self.enums or name in self.structs \
                    or name in self.coclasses or name in BASE_TYPES:
                self.error(lib.path, item.line, f"'{name}' is defined twice")
            seen_here[name] = item
            kind = type(item).__name__
            if kind == "Interface":
                self.interfaces[name] = item
            elif kind == "EnumDef":
                self.check_attrs(lib.path, item.attrs, ENUM_ATTRS, f"enum '{name}'")
                existing = self.enum_values()
                for vname, _ in item.values:
                    if vname in existing:
                        self.error(lib.path, item.line, f"enumerator '{vname}' is defined twice")
                self.enums[name] = item
            elif kind == "StructDef":
                self.structs[name] = item
            else:
                self.coclasses[name] = item

    def enum_values(self):
        values = {}
        for e in self.enums.values():
            for vname, v in e.values:
                values.setdefault(vname, v)
        return values

    def check_attrs(self, path, attrs, allowed, what):
        for a in attrs.values():
            if a.name not in allowed:
                self.error(path, a.line, f"attribute '{a.name}' is not supported on {what}")

    def uuid_of(self, path, attrs, line, what):
        a = attrs.get("uuid")
        if a is None:
            self.error(path, line, f"{what} needs a uuid(...) attribute")
        text = a.args[0] if a.args else ""
        if not _UUID.match(text):
            self.error(path, a.line, f"malformed uuid '{text}' (expected 8-4-4-4-12 hexadecimal digits)")
        return text.upper()

    def version_of(self, lib):
        a = lib.attrs.get("version")
        if a is None:
            self.error(lib.path, lib.line, f"library '{lib.name}' needs a version(major.minor) attribute")
        text = "".join(t.text for t in a.args)
        m = re.match(r"^(\d+)(?:\.(\d+))?$", text)
        if not m or int(m.group(1)) > 0xFFFF or int(m.group(2) or 0) > 0xFFFF:
            self.error(lib.path, a.line, f"malformed version '{text}' (expected major.minor)")
        return int(m.group(1)), int(m.group(2) or 0)

    def string_attr(self, path, attrs, name):
        a = attrs.get(name)
        if a is None:
            return None
        if len(a.args) != 1 or a.args[0].kind != "string":
            self.error(path, a.line, f"{name} takes one quoted string")
        return unescape(a.args[0].text)

    # -- interfaces ------------------------------------------------------------------------

    def resolve_base(self, itf, chain):
        if itf.base is not None or itf.builtin or itf.external:
            return
        path = itf.library.path
        if itf.is_dispinterface:
            itf.base = self.interfaces["IDispatch"]
            itf.slot_count = 7
            itf.level = 2
            itf.derives_dispatch = True
            return
        if itf in chain:
            self.error(path, itf.line, f"interface '{itf.name}' derives from itself")
        base = self.interfaces.get(itf.base_name)
        if base is None:
            self.error(path, itf.base_line, f"unknown base interface '{itf.base_name}' of '{itf.name}'")
        if base.external:
            self.error(path, itf.base_line,
                       f"base interface '{itf.base_name}' of '{itf.name}' is only forward-declared; "
                       "a base must be IUnknown, IDispatch or described")
        if base.is_dispinterface:
            self.error(path, itf.base_line, f"'{itf.name}' cannot derive from dispinterface '{base.name}'")
        if base.name == "IEnumVARIANT":
            self.error(path, itf.base_line, f"'{itf.name}' cannot derive from IEnumVARIANT")
        self.resolve_base(base, chain + [itf])
        itf.base = base
        itf.first_slot = base.slot_count
        itf.slot_count = base.slot_count + len(itf.methods)
        itf.level = base.level + 1
        itf.derives_dispatch = base.derives_dispatch

    def resolve_interface(self, itf):
        path = itf.library.path
        what = f"{itf.kind_word} '{itf.name}'"
        self.check_attrs(path, itf.attrs, DISPINTERFACE_ATTRS if itf.is_dispinterface else INTERFACE_ATTRS, what)
        itf.uuid = self.uuid_of(path, itf.attrs, itf.line, what)
        itf.helpstring = self.string_attr(path, itf.attrs, "helpstring")
        itf.hidden = "hidden" in itf.attrs
        itf.nonextensible = "nonextensible" in itf.attrs
        itf.dual = "dual" in itf.attrs
        itf.oleautomation = itf.dual or "oleautomation" in itf.attrs or itf.is_dispinterface
        if itf.dual:
            base = itf.base
            if not (base.name == "IDispatch" or (not base.builtin and base.dual)):
                self.error(path, itf.base_line,
                           f"dual interface '{itf.name}' must derive from IDispatch or another dual interface")
        for a in ("dual", "oleautomation", "nonextensible", "object", "hidden", "local", "restricted"):
            if a in itf.attrs and itf.attrs[a].args:
                self.error(path, itf.attrs[a].line, f"attribute '{a}' takes no arguments")

        names = {}
        for index, m in enumerate(itf.methods):
            self.resolve_method(itf, m)
            key = m.cpp_name
            if key in names:
                self.error(path, m.line, f"'{key}' is declared twice in '{itf.name}'")
            names[key] = m
            m.slot = -1 if itf.is_dispinterface else itf.first_slot + index
            base = itf.base
            while base is not None and not base.builtin:
                if any(b.cpp_name == key for b in base.methods):
                    self.error(path, m.line, f"'{key}' of '{itf.name}' hides the method of base '{base.name}'")
                base = base.base
        self.assign_dispids(itf)

    def resolve_method(self, itf, m):
        path = itf.library.path
        what = f"member '{m.name}' of '{itf.name}'"
        self.check_attrs(path, m.attrs, METHOD_ATTRS, what)
        kinds = [k for k in ("propget", "propput", "propputref") if k in m.attrs]
        if len(kinds) > 1:
            self.error(path, m.line, f"{what} has more than one of propget, propput, propputref")
        m.invoke_kind = {"propget": "get", "propput": "put", "propputref": "putref"}[kinds[0]] if kinds else "func"
        m.restricted = "restricted" in m.attrs
        m.hidden = "hidden" in m.attrs
        if "id" in m.attrs:
            m.dispid = self.dispid_of(path, m.attrs["id"])
        self.resolve_type(path, m.return_type, f"the result of {what}")
        if itf.is_dispinterface:
            if m.dispid is None:
                self.error(path, m.line, f"{what} needs an id(n) attribute")
            if m.is_property:
                m.invoke_kind = "get"
                if m.return_type.kind == "Void":
                    self.error(path, m.line, f"property {what} cannot be void")
            if m.return_type.kind != "Void" and not self.is_automation(m.return_type):
                self.error(path, m.line, f"{what} returns '{m.return_type.spelled()}', not an automation type")
        else:
            rt = m.return_type
            if not (rt.name == "HRESULT" and rt.pointers == 0):
                self.error(path, m.line, f"{what} must return HRESULT")
        self.resolve_params(itf, m)

    def dispid_of(self, path, attr):
        toks = attr.args
        text = "".join(t.text for t in toks)
        value = None
        if len(toks) == 1 and toks[0].kind == "ident" and toks[0].text in DISPID_NAMES:
            value = DISPID_NAMES[toks[0].text]
        else:
            m = re.match(r"^(-?)(0[xX][0-9a-fA-F]+|[0-9]+)$", text)
            if m:
                value = int(m.group(2), 0)
                if m.group(1):
                    value = -value
        if value is None:
            self.error(path, attr.line, f"malformed id '{text}' (a number or DISPID_VALUE, DISPID_NEWENUM ...)")
        if value >= 2**31:
            value -= 2**32
        if not -2**31 <= value < 2**31:
            self.error(path, attr.line, f"id '{text}' does not fit in 32 bits")
        return value

    def resolve_params(self, itf, m):
        path = itf.library.path
        what = f"'{m.name}' of '{itf.name}'"
        index = {}
        for i, p in enumerate(m.params):
            if p.name in index:
                self.error(path, p.line, f"parameter '{p.name}' of {what} is named twice")
            index[p.name] = i
        for i, p in enumerate(m.params):
            self.check_attrs(path, p.attrs, PARAM_ATTRS, f"parameter '{p.name}' of {what}")
            t = p.type
            self.resolve_type(path, t, f"parameter '{p.name}' of {what}")
            p.is_out = "out" in p.attrs
            p.is_in = "in" in p.attrs or not p.is_out
            p.is_retval = "retval" in p.attrs
            p.optional = "optional" in p.attrs
            p.unique = "unique" in p.attrs or "ptr" in p.attrs
            if t.kind == "Void" and not (t.pointers == 2):
                self.error(path, p.line, f"parameter '{p.name}' of {what}: void is only allowed as void** with iid_is")
            if p.is_out and t.indirection < 1:
                self.error(path, p.line, f"[out] parameter '{p.name}' of {what} must be a pointer")
            if p.is_retval:
                if not p.is_out:
                    self.error(path, p.line, f"[retval] parameter '{p.name}' of {what} must also be [out]")
                if i != len(m.params) - 1:
                    self.error(path, p.line, f"[retval] parameter '{p.name}' of {what} must be the last one")
                if itf.is_dispinterface:
                    self.error(path, p.line, f"dispinterface member {what} cannot have a [retval] parameter")
            if "defaultvalue" in p.attrs:
                if p.is_out or t.indirection != 0:
                    self.error(path, p.line, f"[defaultvalue] parameter '{p.name}' of {what} must be [in] by value")
                p.default = self.default_of(path, p.attrs["defaultvalue"], t)
            if p.optional and not (t.kind == "Variant" and t.indirection == 0 and not p.is_out):
                self.error(path, p.line, f"[optional] parameter '{p.name}' of {what} must be an [in] VARIANT "
                                         "(use defaultvalue(...) for other types)")
            for attr_name in ("iid_is", "size_is", "length_is"):
                a = p.attrs.get(attr_name)
                if a is None:
                    continue
                toks = [tk for tk in a.args if tk.text != "*"]
                if len(toks) != 1 or toks[0].kind != "ident" or toks[0].text not in index:
                    self.error(path, a.line, f"{attr_name} of '{p.name}' must name another parameter of {what}")
                target = m.params[index[toks[0].text]]
                self.resolve_type(path, target.type, f"parameter '{target.name}' of {what}")
                if attr_name == "iid_is":
                    if target.type.kind != "Guid":
                        self.error(path, a.line, f"iid_is of '{p.name}' must name a REFIID parameter")
                    if not (t.kind == "Interface" and t.indirection >= 1):
                        self.error(path, a.line, f"iid_is needs an interface out pointer (void**), not "
                                                 f"'{t.spelled()}'")
                    p.iid_is = index[target.name]
                else:
                    if target.type.kind not in INTEGER_KINDS:
                        self.error(path, a.line, f"{attr_name} of '{p.name}' must name an integer parameter")
                    if t.indirection < 1 and t.kind != "WString":
                        self.error(path, a.line, f"{attr_name} needs an array (pointer) parameter, not "
                                                 f"'{t.spelled()}'")
                    setattr(p, attr_name, index[target.name])
            if t.kind == "Interface" and t.interface is None and p.iid_is < 0:
                self.error(path, p.line, f"void** parameter '{p.name}' of {what} needs iid_is(...)")
            if itf.oleautomation and not self.is_automation(t, p):
                self.error(path, p.line,
                           f"parameter '{p.name}' of {what}: '{t.spelled()}' is not an automation type "
                           f"(the interface is {'dual' if itf.dual else 'oleautomation'})")
        ins = [p for p in m.params if not p.is_retval]
        if m.invoke_kind == "get":
            if itf.is_dispinterface:
                pass
            elif not m.params or not m.params[-1].is_out:
                self.error(path, m.line, f"propget {what} must end with an [out, retval] parameter")
        if m.invoke_kind in ("put", "putref") and not itf.is_dispinterface:
            if not m.params or not m.params[-1].is_in or m.params[-1].is_out:
                self.error(path, m.line, f"{'propput' if m.invoke_kind == 'put' else 'propputref'} {what} "
                                         "must end with an [in] parameter")
            if any(p.is_out for p in m.params):
                self.error(path, m.line, f"property put {what} cannot have [out] parameters")
        # Optional parameters are trailing (the value of a put comes after them).
        tail = ins[:-1] if m.invoke_kind in ("put", "putref") else ins
        seen_optional = None
        for p in tail:
            if p.optional or p.default is not None:
                seen_optional = p
            elif seen_optional is not None:
                self.error(path, p.line, f"parameter '{p.name}' of {what} follows optional parameter "
                                         f"'{seen_optional.name}' but is not optional")

    def default_of(self, path, attr, t):
        toks = attr.args
        text = "".join(tk.text for tk in toks)
        if len(toks) == 1 and toks[0].kind == "string":
            return ("VT_BSTR", 0, 0.0, unescape(toks[0].text))
        if text in ("VARIANT_TRUE", "TRUE", "true"):
            return ("VT_BOOL", -1, 0.0, None)
        if text in ("VARIANT_FALSE", "FALSE", "false"):
            return ("VT_BOOL", 0, 0.0, None)
        values = self.enum_values()
        if text in values:
            return ("VT_I4", values[text], 0.0, None)
        m = re.match(r"^-?(0[xX][0-9a-fA-F]+|[0-9]+)$", text)
        if m:
            v = int(text.lstrip("-"), 0) * (-1 if text.startswith("-") else 1)
            if not -2**63 <= v < 2**64:
                self.error(path, attr.line, f"defaultvalue '{text}' is out of range")
            if v >= 2**63:
                v -= 2**64
            return ("VT_I4" if -2**31 <= v < 2**31 else "VT_I8", v, 0.0, None)
        m = re.match(r"^-?[0-9]+\.[0-9]+$", text)
        if m:
            return ("VT_R8", 0, float(text), None)
        self.error(path, attr.line, f"malformed defaultvalue '{text}'")

    def assign_dispids(self, itf):
        path = itf.library.path
        if not (itf.dual or itf.is_dispinterface):
            for m in itf.methods:
                if m.dispid is None:
                    m.dispid = -1
            return
        ordinals = {}
        for m in itf.methods:
            if m.dispid is None:
                key = m.name.lower()
                if key not in ordinals:
                    ordinals[key] = len(ordinals)
                m.dispid = (0x60000000 + (itf.level << 16) + ordinals[key])
            else:
                ordinals.setdefault(m.name.lower(), len(ordinals))
        # One id per name along the chain; a get and its put share it.
        chain = []
        cur = itf
        while cur is not None and not cur.builtin:
            chain.append(cur)
            cur = cur.base
        by_id = {}
        by_name = {}
        for c in reversed(chain):
            for m in c.methods:
                other = by_id.get((m.dispid, m.invoke_kind))
                if other is not None:
                    self.error(path, m.line if c is itf else itf.line,
                               f"id {m.dispid} of '{m.name}' is already used by '{other.name}'")
                by_id[(m.dispid, m.invoke_kind)] = m
                prev = by_name.get(m.name.lower())
                if prev is not None and prev.dispid != m.dispid:
                    self.error(path, m.line, f"'{m.name}' has id {m.dispid} here but id {prev.dispid} "
                                             f"on its other accessor")
                for (did, _), o in by_id.items():
                    if did == m.dispid and o.name.lower() != m.name.lower():
                        self.error(path, m.line, f"id {m.dispid} of '{m.name}' is already used by '{o.name}'")
                by_name[m.name.lower()] = m

    # -- types ---------------------------------------------------------------------------

    def resolve_type(self, path, t, what):
        if t.kind is not None:
            return
        if t.name == "SAFEARRAY":
            self.resolve_type(path, t.element, f"the element of {what}")
            e = t.element
            if e.pointers and e.kind != "Interface":
                self.error(path, t.line, f"SAFEARRAY of pointers in {what}")
            if e.kind not in AUTOMATION_KINDS or e.kind in ("SafeArray",) or e.vt is None \
                    or (e.kind == "Interface" and e.indirection != 0):
                self.error(path, t.line, f"SAFEARRAY({e.spelled()}) in {what}: not an automation element type")
            t.kind = "SafeArray"
            t.cpp = "SAFEARRAY"
            t.vt = f"VT_ARRAY | {e.vt}"
            t.indirection = t.pointers
            return
        base = BASE_TYPES.get(t.name)
        if base is not None:
            t.kind, t.cpp, t.vt = base
            t.indirection = t.pointers
            t.by_const_ref = t.name.startswith("REF")
            if t.kind == "WString":
                t.indirection = t.pointers
            if t.kind == "Void" and t.pointers == 2:
                t.kind = "Interface"
                t.interface = None
                t.indirection = 1
                t.vt = None
                t.cpp = "void"
            return
        itf = self.interfaces.get(t.name)
        if itf is not None:
            if t.pointers < 1:
                self.error(path, t.line, f"interface '{t.name}' passed by value in {what} (add '*')")
            t.kind = "Interface"
            t.cpp = t.name
            t.interface = itf
            t.indirection = t.pointers - 1
            t.vt = "VT_DISPATCH" if itf.derives_dispatch or itf.name == "IDispatch" else "VT_UNKNOWN"
            if itf.is_dispinterface:
                t.vt = "VT_DISPATCH"
            return
        e = self.enums.get(t.name)
        if e is not None:
            t.kind, t.cpp, t.vt, t.enum = "Enum", t.name, "VT_I4", e
            t.indirection = t.pointers
            return
        s = self.structs.get(t.name)
        if s is not None:
            t.kind, t.cpp, t.vt, t.struct = "Struct", t.name, None, s
            t.indirection = t.pointers
            return
        self.error(path, t.line, f"unknown type '{t.name}' in {what}")

    @staticmethod
    def is_automation(t, p=None):
        if t.kind not in AUTOMATION_KINDS:
            return False
        if t.indirection > 1:
            return False
        if t.kind == "Interface" and t.interface is None:
            return False
        if p is not None and (p.iid_is >= 0 or p.size_is >= 0 or p.length_is >= 0):
            return False
        return True

    # -- coclasses -----------------------------------------------------------------------

    def resolve_coclass(self, cc):
        path = cc.library.path
        self.check_attrs(path, cc.attrs, COCLASS_ATTRS, f"coclass '{cc.name}'")
        cc.uuid = self.uuid_of(path, cc.attrs, cc.line, f"coclass '{cc.name}'")
        cc.helpstring = self.string_attr(path, cc.attrs, "helpstring")
        cc.noncreatable = "noncreatable" in cc.attrs
        defaults = {False: None, True: None}
        for name, is_disp, attrs, line in cc.interfaces:
            self.check_attrs(path, attrs, COCLASS_ITEM_ATTRS, f"an interface of coclass '{cc.name}'")
            itf = self.interfaces.get(name)
            if itf is None:
                self.error(path, line, f"unknown interface '{name}' in coclass '{cc.name}'")
            if is_disp != itf.is_dispinterface:
                self.error(path, line, f"'{name}' is {'a dispinterface' if itf.is_dispinterface else 'an interface'}"
                                       f" in coclass '{cc.name}'")
            default = "default" in attrs
            source = "source" in attrs
            if default:
                if defaults[source] is not None:
                    self.error(path, line, f"coclass '{cc.name}' has two [default{', source' if source else ''}] "
                                           "interfaces")
                defaults[source] = itf
            if any(r[0] is itf and r[2] == source for r in cc.resolved):
                self.error(path, line, f"'{name}' is listed twice in coclass '{cc.name}'")
            cc.resolved.append((itf, default, source))
        if not cc.resolved:
            self.error(path, cc.line, f"coclass '{cc.name}' lists no interface")

"""The model of a description: what the parser builds and the resolver completes."""


class TypeRef:
    """A type as written (`ULONG*`, `SAFEARRAY(BYTE)`, `IFoo**`), resolved later."""

    def __init__(self, name, pointers, line, element=None, is_const=False):
        self.name = name          # normalised spelling ('ULONG' for 'unsigned long')
        self.pointers = pointers  # number of '*' written
        self.line = line
        self.element = element    # TypeRef of a SAFEARRAY's element
        self.is_const = is_const
        # Filled by the resolver:
        self.kind = None          # a TypeKind name ('Int32', 'Interface', ...)
        self.cpp = None           # C++ spelling of the value type ('ULONG', 'IFoo', 'SAFEARRAY')
        self.vt = None            # automation VARTYPE expression ('VT_I4', 'VT_ARRAY | VT_UI1') or None
        self.indirection = 0      # pointers beyond the value (IFoo* -> 0, BSTR* -> 1)
        self.by_const_ref = False # REFIID and friends
        self.interface = None     # Interface model (or builtin) for interface pointers
        self.enum = None
        self.struct = None

    def spelled(self):
        if self.name == "SAFEARRAY":
            return f"SAFEARRAY({self.element.spelled()})" + "*" * self.pointers
        return self.name + "*" * self.pointers


class Param:
    def __init__(self, name, type_ref, attrs, line):
        self.name = name
        self.type = type_ref
        self.attrs = attrs  # dict name -> Attr
        self.line = line
        self.is_in = False
        self.is_out = False
        self.is_retval = False
        self.optional = False
        self.unique = False  # [unique] or [ptr]: may be null
        self.default = None   # (vt, integer, real, text)
        self.iid_is = -1
        self.size_is = -1
        self.length_is = -1


class Method:
    def __init__(self, name, return_type, params, attrs, line):
        self.name = name
        self.return_type = return_type
        self.params = params
        self.attrs = attrs
        self.line = line
        self.invoke_kind = "func"  # func, get, put, putref
        self.dispid = None         # int or None
        self.slot = -1
        self.restricted = False
        self.hidden = False
        self.is_property = False   # a dispinterface property

    @property
    def cpp_name(self):
        prefix = {"func": "", "get": "get_", "put": "put_", "putref": "putref_"}[self.invoke_kind]
        return prefix + self.name


class Interface:
    def __init__(self, name, line, library):
        self.name = name
        self.line = line
        self.library = library
        self.defined = False
        self.is_dispinterface = False
        self.attrs = {}
        self.uuid = None
        self.base_name = None
        self.base_line = line
        self.methods = []
        # Filled by the resolver:
        self.base = None
        self.builtin = False      # IUnknown, IDispatch, IEnumVARIANT: described by qn_typelib itself
        self.external = False     # forward-declared, defined nowhere: comes from a C++ header
        self.dual = False
        self.oleautomation = False
        self.derives_dispatch = False
        self.first_slot = 0
        self.slot_count = 0
        self.level = 0            # IUnknown 0, IDispatch 1, ...

    @property
    def kind_word(self):
        return "dispinterface" if self.is_dispinterface else "interface"


class EnumDef:
    def __init__(self, name, values, line, library, attrs):
        self.name = name
        self.values = values  # [(name, int)]
        self.line = line
        self.library = library
        self.attrs = attrs


class StructDef:
    def __init__(self, name, fields, line, library):
        self.name = name
        self.fields = fields  # [(name, TypeRef, line)]
        self.line = line
        self.library = library


class Coclass:
    def __init__(self, name, line, library, attrs):
        self.name = name
        self.line = line
        self.library = library
        self.attrs = attrs
        self.uuid = None
        self.interfaces = []  # [(name, is_dispinterface, attrs, line)]
        self.resolved = []    # [(Interface, default, source)]


class Attr:
    def __init__(self, name, args, line):
        self.name = name
        self.args = args  # list of Token (or a raw string for uuid)
        self.line = line


class Library:
    def __init__(self, path, base_name):
        self.path = path
        self.base_name = base_name  # file base name: names the generated files
        self.name = None
        self.line = 0
        self.attrs = {}
        self.uuid = None
        self.version = (1, 0)
        self.helpstring = None
        self.imports = []        # [(file name, line)]
        self.imported = []       # [Library]
        self.cpp_quotes = []
        self.interfaces = []     # [Interface] defined here (also dispinterfaces), in order
        self.forwards = []       # [(name, line, is_dispinterface)]
        self.enums = []
        self.structs = []
        self.coclasses = []
        self.order = []          # every definition in description order

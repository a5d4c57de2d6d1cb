"""Parses one description file into a Library (syntax only; meaning is the resolver's)."""

import os

from .errors import DescriptionError
from .lexer import Lexer, unescape
from .model import Attr, Coclass, EnumDef, Interface, Library, Method, Param, StructDef, TypeRef

# Multi-word and alias spellings of the base types, normalised.
_UNSIGNED = {
    "long": "ULONG",
    "int": "UINT",
    "short": "USHORT",
    "char": "BYTE",
    "hyper": "ULONGLONG",
    "__int64": "ULONGLONG",
}

# The standard imports that every MIDL description names; nothing to do for them.
STANDARD_IMPORTS = {"oaidl.idl", "ocidl.idl", "unknwn.idl", "objidl.idl", "wtypes.idl"}
STANDARD_IMPORTLIBS = {"stdole2.tlb", "stdole32.tlb"}


class Parser:
    def __init__(self, path, text):
        self.path = path
        self.lex = Lexer(path, text)
        base = os.path.splitext(os.path.basename(path))[0]
        self.lib = Library(path, base)

    # -- helpers -----------------------------------------------------------------

    def error(self, line, message):
        raise DescriptionError(self.path, line, message)

    def peek(self):
        return self.lex.peek()

    def next(self):
        return self.lex.next()

    def at(self, text):
        tok = self.peek()
        return tok.kind in ("punct", "ident") and tok.text == text

    def accept(self, text):
        if self.at(text):
            return self.next()
        return None

    def expect(self, text):
        tok = self.next()
        if tok.text != text or tok.kind not in ("punct", "ident"):
            self.error(tok.line, f"expected '{text}' but found {self.describe(tok)}")
        return tok

    def expect_ident(self, what):
        tok = self.next()
        if tok.kind != "ident":
            self.error(tok.line, f"expected {what} but found {self.describe(tok)}")
        return tok

    def expect_string(self, what):
        tok = self.next()
        if tok.kind != "string":
            self.error(tok.line, f"expected {what} (a quoted string) but found {self.describe(tok)}")
        return unescape(tok.text)

    @staticmethod
    def describe(tok):
        return "end of file" if tok.kind == "eof" else f"'{tok.text}'"

    # -- file --------------------------------------------------------------------

    def parse(self):
        while self.peek().kind != "eof":
            self.item(top_level=True)
        if self.lib.name is None:
            self.error(self.lex.line, "no 'library' block in the description")
        return self.lib

    def item(self, top_level):
        tok = self.peek()
        if self.accept(";"):
            return
        if tok.kind != "ident" and not self.at("["):
            self.error(tok.line, f"unexpected {self.describe(tok)}")
        if self.at("import"):
            self.next()
            while True:
                line = self.peek().line
                name = self.expect_string("a file name")
                if os.path.basename(name).lower() not in STANDARD_IMPORTS:
                    self.lib.imports.append((name, line))
                if not self.accept(","):
                    break
            self.expect(";")
            return
        if self.at("importlib"):
            line = self.next().line
            self.expect("(")
            name = self.expect_string("a type library file name")
            self.expect(")")
            self.expect(";")
            if name.lower() not in STANDARD_IMPORTLIBS:
                self.error(line, f"importlib(\"{name}\"): only stdole2.tlb is known; "
                                 "use import \"Other.idl\"; to use another description")
            return
        if self.at("cpp_quote"):
            self.next()
            self.expect("(")
            self.lib.cpp_quotes.append(self.expect_string("the C++ text"))
            self.expect(")")
            return
        if self.at("typedef"):
            self.typedef()
            return
        attrs = self.attributes() if self.at("[") else {}
        attr_line = tok.line
        kw = self.expect_ident("a definition")
        if kw.text == "library":
            if not top_level:
                self.error(kw.line, "a library block cannot be nested")
            self.library(attrs, kw.line)
        elif kw.text in ("interface", "dispinterface"):
            self.interface(attrs, kw, attr_line)
        elif kw.text == "coclass":
            self.coclass(attrs, kw.line)
        elif kw.text in ("enum", "struct"):
            self.error(kw.line, f"write '{kw.text}' definitions as 'typedef {kw.text} Name {{...}} Name;'")
        else:
            self.error(kw.line, f"unknown definition '{kw.text}'")

    def library(self, attrs, line):
        if self.lib.name is not None:
            self.error(line, "only one library per description")
        self.lib.name = self.expect_ident("the library name").text
        self.lib.line = line
        self.lib.attrs = attrs
        self.expect("{")
        while not self.accept("}"):
            if self.peek().kind == "eof":
                self.error(self.peek().line, f"library '{self.lib.name}' is not closed with '}}'")
            self.item(top_level=False)
        self.accept(";")

    # -- attributes ------------------------------------------------------------------

    def attributes(self):
        self.expect("[")
        attrs = {}
        if self.accept("]"):
            return attrs
        while True:
            tok = self.expect_ident("an attribute")
            name = tok.text
            args = []
            if name == "uuid" and self.at("("):
                self.next()
                raw = self.lex.raw_until(")")
                args = [raw[1:-1] if len(raw) >= 2 and raw[0] == raw[-1] == '"' else raw]
            elif self.accept("("):
                depth = 1
                while True:
                    t = self.next()
                    if t.kind == "eof":
                        self.error(tok.line, f"attribute '{name}' is not closed with ')'")
                    if t.kind == "punct" and t.text == "(":
                        depth += 1
                    elif t.kind == "punct" and t.text == ")":
                        depth -= 1
                        if depth == 0:
                            break
                    args.append(t)
            if name in attrs:
                self.error(tok.line, f"attribute '{name}' given twice")
            attrs[name] = Attr(name, args, tok.line)
            if self.accept("]"):
                return attrs
            self.expect(",")

    # -- types -----------------------------------------------------------------------

    def type_ref(self):
        tok = self.peek()
        line = tok.line
        is_const = bool(self.accept("const"))
        tok = self.expect_ident("a type")
        name = tok.text
        element = None
        if name == "unsigned":
            nxt = self.peek()
            if nxt.kind == "ident" and nxt.text in _UNSIGNED:
                self.next()
                name = _UNSIGNED[nxt.text]
                if nxt.text == "long" and self.at("long"):
                    self.next()
                    name = "ULONGLONG"
            else:
                name = "UINT"
        elif name == "long" and self.at("long"):
            self.next()
            name = "LONGLONG"
        elif name == "long" and self.at("int"):
            self.next()
        elif name == "signed":
            nxt = self.expect_ident("a type after 'signed'")
            name = {"long": "long", "int": "int", "short": "short", "char": "CHAR", "hyper": "hyper"}.get(nxt.text)
            if name is None:
                self.error(nxt.line, f"unknown type 'signed {nxt.text}'")
        elif name in ("enum", "struct", "interface"):
            name = self.expect_ident(f"the {name} name").text
        elif name == "SAFEARRAY":
            self.expect("(")
            element = self.type_ref()
            self.expect(")")
        is_const = bool(self.accept("const")) or is_const
        pointers = 0
        while self.accept("*"):
            pointers += 1
            self.accept("const")
        return TypeRef(name, pointers, line, element, is_const)

    # -- typedefs ------------------------------------------------------------------------

    def typedef(self):
        line = self.next().line  # typedef
        attrs = self.attributes() if self.at("[") else {}
        kw = self.expect_ident("'enum' or 'struct'")
        if kw.text == "enum":
            tag = self.next().text if self.peek().kind == "ident" else None
            self.expect("{")
            values = []
            current = -1
            known = {}
            while not self.accept("}"):
                vtok = self.expect_ident("an enumerator")
                if self.accept("="):
                    current = self.constant_int(known)
                else:
                    current += 1
                if vtok.text in known:
                    self.error(vtok.line, f"enumerator '{vtok.text}' given twice")
                if not -2**31 <= current < 2**32:
                    self.error(vtok.line, f"enumerator '{vtok.text}' does not fit in 32 bits")
                if current >= 2**31:
                    current -= 2**32
                known[vtok.text] = current
                values.append((vtok.text, current))
                if not self.accept(","):
                    self.expect("}")
                    break
            name_tok = self.expect_ident("the enum's type name")
            self.expect(";")
            if tag is not None and tag != name_tok.text:
                self.error(name_tok.line, f"enum tag '{tag}' and type name '{name_tok.text}' differ")
            e = EnumDef(name_tok.text, values, line, self.lib, attrs)
            self.lib.enums.append(e)
            self.lib.order.append(e)
        elif kw.text == "struct":
            tag = self.next().text if self.peek().kind == "ident" else None
            self.expect("{")
            fields = []
            while not self.accept("}"):
                if self.at("["):
                    self.attributes()
                t = self.type_ref()
                fname = self.expect_ident("a field name")
                self.expect(";")
                fields.append((fname.text, t, fname.line))
            name_tok = self.expect_ident("the struct's type name")
            self.expect(";")
            if tag is not None and tag != name_tok.text:
                self.error(name_tok.line, f"struct tag '{tag}' and type name '{name_tok.text}' differ")
            if not fields:
                self.error(line, f"struct '{name_tok.text}' has no fields")
            s = StructDef(name_tok.text, fields, line, self.lib)
            self.lib.structs.append(s)
            self.lib.order.append(s)
        else:
            self.error(kw.line, "only 'typedef enum' and 'typedef struct' are supported")

    def constant_int(self, known):
        negative = bool(self.accept("-"))
        tok = self.next()
        if tok.kind == "number" and "." not in tok.text:
            value = int(tok.text, 0)
        elif tok.kind == "ident" and tok.text in known:
            value = known[tok.text]
        else:
            self.error(tok.line, f"expected an integer but found {self.describe(tok)}")
        return -value if negative else value

    # -- interfaces ------------------------------------------------------------------------

    def interface(self, attrs, kw, attr_line):
        name_tok = self.expect_ident(f"the {kw.text} name")
        is_disp = kw.text == "dispinterface"
        if self.accept(";"):
            if attrs:
                self.error(attr_line, f"a forward declaration of '{name_tok.text}' takes no attributes")
            self.lib.forwards.append((name_tok.text, name_tok.line, is_disp))
            return
        itf = Interface(name_tok.text, name_tok.line, self.lib)
        itf.defined = True
        itf.is_dispinterface = is_disp
        itf.attrs = attrs
        if is_disp:
            self.dispinterface_body(itf)
        else:
            if self.accept(":"):
                base = self.expect_ident("the base interface")
                itf.base_name = base.text
                itf.base_line = base.line
            else:
                self.error(name_tok.line, f"interface '{itf.name}' needs a base interface (': IUnknown')")
            self.expect("{")
            while not self.accept("}"):
                if self.peek().kind == "eof":
                    self.error(self.peek().line, f"interface '{itf.name}' is not closed with '}}'")
                itf.methods.append(self.method())
        self.accept(";")
        self.lib.interfaces.append(itf)
        self.lib.order.append(itf)

    def dispinterface_body(self, itf):
        self.expect("{")
        section = None
        while not self.accept("}"):
            if self.peek().kind == "eof":
                self.error(self.peek().line, f"dispinterface '{itf.name}' is not closed with '}}'")
            if self.at("properties") or self.at("methods"):
                section = self.next().text
                self.expect(":")
                continue
            if section is None:
                self.error(self.peek().line, "expected 'properties:' or 'methods:'")
            if section == "methods":
                itf.methods.append(self.method())
            else:
                attrs = self.attributes() if self.at("[") else {}
                t = self.type_ref()
                pname = self.expect_ident("a property name")
                self.expect(";")
                m = Method(pname.text, t, [], attrs, pname.line)
                m.is_property = True
                itf.methods.append(m)

    def method(self):
        attrs = self.attributes() if self.at("[") else {}
        ret = self.type_ref()
        name = self.expect_ident("a method name")
        self.expect("(")
        params = []
        if self.at("void"):
            # "(void)" means no parameters; "void** ppv" is a parameter.
            self.next()
            if self.accept(")"):
                pass
            else:
                params.append(self.param_rest({}, TypeRef("void", 0, name.line), name.line))
                self.param_list(params)
        elif not self.accept(")"):
            params.append(self.param())
            self.param_list(params)
        self.expect(";")
        return Method(name.text, ret, params, attrs, name.line)

    def param_list(self, params):
        if self.accept(")"):
            return
        while True:
            self.expect(",")
            params.append(self.param())
            if self.accept(")"):
                return

    def param(self):
        line = self.peek().line
        attrs = self.attributes() if self.at("[") else {}
        t = self.type_ref()
        return Param(self.expect_ident("a parameter name").text, t, attrs, line)

    def param_rest(self, attrs, void_type, line):
        pointers = 0
        while self.accept("*"):
            pointers += 1
        void_type.pointers = pointers
        return Param(self.expect_ident("a parameter name").text, void_type, attrs, line)

    # -- coclasses -----------------------------------------------------------------------

    def coclass(self, attrs, line):
        name = self.expect_ident("the coclass name")
        cc = Coclass(name.text, line, self.lib, attrs)
        self.expect("{")
        while not self.accept("}"):
            if self.peek().kind == "eof":
                self.error(self.peek().line, f"coclass '{cc.name}' is not closed with '}}'")
            iattrs = self.attributes() if self.at("[") else {}
            kw = self.expect_ident("'interface' or 'dispinterface'")
            if kw.text not in ("interface", "dispinterface"):
                self.error(kw.line, f"expected 'interface' or 'dispinterface' but found '{kw.text}'")
            iname = self.expect_ident("an interface name")
            self.expect(";")
            cc.interfaces.append((iname.text, kw.text == "dispinterface", iattrs, iname.line))
        self.accept(";")
        self.lib.coclasses.append(cc)
        self.lib.order.append(cc)


def parse_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise DescriptionError(path, 0, f"cannot read the description: {e.strerror}")
    return Parser(path, text).parse()


def parse_text(path, text):
    return Parser(path, text).parse()

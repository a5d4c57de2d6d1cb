"""Small C++ spelling helpers shared by the two writers."""


def guid_initializer(uuid):
    """'318076CC-4669-4345-95B6-0A41FC0D26D6' -> '{0x318076CC, 0x4669, 0x4345, {0x95, ...}}'."""
    parts = uuid.split("-")
    tail = parts[3] + parts[4]
    data4 = ", ".join(f"0x{tail[i:i + 2]}" for i in range(0, 16, 2))
    return f"{{0x{parts[0]}, 0x{parts[1]}, 0x{parts[2]}, {{{data4}}}}}"


def u16_literal(text):
    if text is None:
        return "nullptr"
    out = []
    for ch in text:
        code = ord(ch)
        if ch in ('"', "\\"):
            out.append("\\" + ch)
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code <= 0xFFFF:
            out.append(f"\\u{code:04X}")
        else:
            out.append(f"\\U{code:08X}")
    return 'u"' + "".join(out) + '"'


def cpp_type(t):
    """The C++ declaration type of a TypeRef (without a name)."""
    const = "const " if t.is_const else ""
    if t.kind == "SafeArray":
        return const + "SAFEARRAY*" + "*" * t.pointers
    return const + t.cpp + "*" * t.pointers


def info_namespace(lib):
    return f"qn_typelib_{lib.name}"

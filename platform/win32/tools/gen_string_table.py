#!/usr/bin/env python3
"""Compiles a string table (see platform/win32/include/StringTable.h) to C++.

usage: gen_string_table.py <table.txt> <out.cpp>
       gen_string_table.py --ids <table.txt> <out.h>

The second form writes the named ids of the table (`<id> IDS_NAME "text"`) as
constants, so that code names a text instead of numbering it.
"""
import re
import sys

SIMPLE_ESCAPES = {'r': '\r', 'n': '\n', 't': '\t', '\\': '\\', '"': '"', "'": "'", '0': '\0',
                  'a': '\a', 'b': '\b', 'f': '\f', 'v': '\v', '?': '?'}


class TableError(Exception):
    pass


def parse_literals(text, where):
    """Parses one or more adjacent "..." literals; returns the joined text."""
    out = []
    i = 0
    found = False
    while True:
        while i < len(text) and text[i] in ' \t':
            i += 1
        if i >= len(text):
            break
        if text[i] == '#':
            break
        if text[i] != '"':
            raise TableError(f'{where}: expected a "quoted" text, found {text[i:]!r}')
        found = True
        i += 1
        while True:
            if i >= len(text):
                raise TableError(f'{where}: unterminated text')
            c = text[i]
            if c == '"':
                i += 1
                break
            if c == '\\':
                i += 1
                if i >= len(text):
                    raise TableError(f'{where}: escape at end of line')
                e = text[i]
                if e in SIMPLE_ESCAPES:
                    out.append(SIMPLE_ESCAPES[e])
                    i += 1
                elif e in 'xuU':
                    width = {'x': None, 'u': 4, 'U': 8}[e]
                    i += 1
                    if width is None:
                        m = re.match(r'[0-9A-Fa-f]{1,4}', text[i:])
                    else:
                        m = re.match(r'[0-9A-Fa-f]{%d}' % width, text[i:])
                    if not m:
                        raise TableError(f'{where}: bad \\{e} escape')
                    code = int(m.group(0), 16)
                    if code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
                        raise TableError(f'{where}: \\{e}{m.group(0)} is not a character')
                    out.append(chr(code))
                    i += len(m.group(0))
                else:
                    raise TableError(f'{where}: unknown escape \\{e}')
            else:
                out.append(c)
                i += 1
    if not found:
        raise TableError(f'{where}: missing text')
    return ''.join(out)


def parse_table(path):
    """Answers ({id: text}, {name: id})."""
    entries = {}
    names = {}
    last = None
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\r\n')
            where = f'{path}:{number}'
            stripped = line.strip()
            if not stripped or stripped.startswith('#'):
                last = None if not stripped else last
                continue
            if line[0] in ' \t' and stripped.startswith('"'):
                if last is None:
                    raise TableError(f'{where}: continuation without an entry')
                entries[last] += parse_literals(stripped, where)
                continue
            m = re.match(r'(\d+)\s+(?:([A-Za-z_][A-Za-z0-9_]*)\s+)?(.*)$', stripped)
            if not m:
                raise TableError(f'{where}: expected <id> [NAME] "text"')
            ident = int(m.group(1))
            if ident > 0xFFFF:
                raise TableError(f'{where}: id {ident} is above 65535')
            if ident in entries:
                raise TableError(f'{where}: id {ident} is defined twice')
            name = m.group(2)
            if name is not None:
                if not re.fullmatch(r'IDS_[A-Z0-9_]+', name):
                    raise TableError(f'{where}: name {name} is not IDS_ followed by capitals, digits and _')
                if name in names:
                    raise TableError(f'{where}: name {name} is defined twice')
                names[name] = ident
            entries[ident] = parse_literals(m.group(3), where)
            last = ident
    return entries, names


def utf16_units(text):
    data = text.encode('utf-16-le')
    return [data[k] | (data[k + 1] << 8) for k in range(0, len(data), 2)]


def generate(entries, source):
    lines = [
        f'// Generated from {source} by gen_string_table.py. Do not edit.',
        '#include "StringTable.h"',
        '',
        'namespace {',
    ]
    ids = sorted(entries)
    for ident in ids:
        units = utf16_units(entries[ident]) + [0]
        body = ', '.join(f'0x{u:04X}' for u in units)
        lines.append(f'const char16_t kText{ident}[] = {{{body}}};')
    lines.append('const qn::StringTableEntry kEntries[] = {')
    for ident in ids:
        lines.append(f'    {{{ident}u, kText{ident}, {len(utf16_units(entries[ident]))}u}},')
    if not ids:
        lines.append('    {0u, nullptr, 0u},')
    lines.append('};')
    count = len(ids)
    lines += [
        f'constexpr size_t kCount = {count};',
        '',
        '// Registers the table under this module\'s HINSTANCE for LoadStringW.',
        'struct Registration {',
        '  Registration() { qn::RegisterStringTable(qn::GetModuleInstance(), kEntries, kCount); }',
        '  ~Registration() { qn::UnregisterStringTable(qn::GetModuleInstance()); }',
        '} registration;',
        '}  // namespace',
        '',
        'namespace qn::detail {',
        '__attribute__((visibility("hidden"))) const StringTableEntry* ModuleStringTable(size_t& count) {',
        '  count = kCount;',
        '  return kEntries;',
        '}',
        '}  // namespace qn::detail',
        '',
    ]
    return '\n'.join(lines)


def generate_ids(names, source):
    lines = [
        f'// Generated from {source} by gen_string_table.py. Do not edit.',
        '#pragma once',
        '',
        '#include "Win32Types.h"',
        '',
    ]
    for name, ident in sorted(names.items(), key=lambda item: item[1]):
        lines.append(f'inline constexpr UINT {name} = {ident};')
    lines.append('')
    return '\n'.join(lines)


def main():
    args = sys.argv[1:]
    ids = bool(args) and args[0] == '--ids'
    if ids:
        args = args[1:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        entries, names = parse_table(args[0])
    except (TableError, UnicodeDecodeError, OSError) as e:
        print(f'error: {e}', file=sys.stderr)
        return 1
    source = args[0].replace('\\', '/').split('/')[-1]
    text = generate_ids(names, source) if ids else generate(entries, source)
    # An unchanged output keeps its time stamp, so nothing that includes it rebuilds.
    try:
        with open(args[1], encoding='utf-8') as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(args[1], 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Generates the C++ of type-library descriptions (see platform/typelib/README.md).

typelibgen.py --out-dir DIR [--proxies-source NAME.cpp] [--import OTHER.idl ...] MAIN.idl

Writes DIR/<base>.h, DIR/<base>_info.h and DIR/<base>_proxy.h for MAIN.idl and for every imported
description, and DIR/NAME.cpp, which compiles the proxies and stubs of all of them. A malformed description prints "file:line: error: ..." and exits 1.
Files whose content did not change are left alone, so nothing recompiles.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tlgen.errors import DescriptionError  # noqa: E402
from tlgen.header_writer import write_header  # noqa: E402
from tlgen.info_writer import write_info  # noqa: E402
from tlgen.parser import parse_file  # noqa: E402
from tlgen.proxy_writer import write_proxies_source, write_proxy  # noqa: E402
from tlgen.resolver import Resolver  # noqa: E402


def load(main_path, import_paths):
    """Parses the main description and, through its import statements, every description it needs."""
    by_base = {}
    for p in import_paths:
        by_base[os.path.basename(p).lower()] = p
    libraries = []
    loaded = {}

    def visit(path, stack):
        key = os.path.realpath(path)
        if key in stack:
            raise DescriptionError(path, 0, "descriptions import each other in a circle")
        if key in loaded:
            return loaded[key]
        lib = parse_file(path)
        for name, line in lib.imports:
            target = by_base.get(os.path.basename(name).lower())
            if target is None:
                raise DescriptionError(path, line, f"import \"{name}\": no such description among the imports "
                                                   "(add it to IMPORTS of qn_typelib)")
            lib.imported.append(visit(target, stack + [key]))
        loaded[key] = lib
        libraries.append(lib)
        return lib

    main = visit(main_path, [])
    for p in import_paths:
        visit(p, [])
    names = {}
    for lib in libraries:
        other = names.get(lib.base_name.lower())
        if other is not None and other is not lib:
            raise DescriptionError(lib.path, lib.line, f"two descriptions are named '{lib.base_name}'")
        names[lib.base_name.lower()] = lib
    return main, libraries


def generate(main_path, import_paths, proxies_source=None):
    """{file name: text} of everything generated."""
    main, libraries = load(main_path, import_paths)
    Resolver(libraries).resolve()
    files = {}
    for lib in libraries:
        source = os.path.basename(lib.path)
        files[f"{lib.base_name}.h"] = write_header(lib, source)
        files[f"{lib.base_name}_info.h"] = write_info(lib, source)
        files[f"{lib.base_name}_proxy.h"] = write_proxy(lib, source)
    if proxies_source is not None:
        files[proxies_source] = write_proxies_source(libraries, os.path.basename(main.path))
    return files


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--proxies-source", help="file name of the source that compiles the proxies and stubs")
    ap.add_argument("--import", dest="imports", action="append", default=[])
    ap.add_argument("description")
    args = ap.parse_args(argv)
    try:
        files = generate(args.description, args.imports, args.proxies_source)
    except DescriptionError as e:
        print(str(e), file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    for name, text in files.items():
        write_if_changed(os.path.join(args.out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

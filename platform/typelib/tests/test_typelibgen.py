"""Tests of the description generator: what it refuses (with file:line), imports, writes."""

import contextlib
import io
import os
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))

import typelibgen  # noqa: E402

LIB_HEAD = """\
[uuid(11111111-2222-3333-4444-555555555555), version(1.0), helpstring("T")]
library TLib
{
"""
DUAL = "[object, uuid(11111111-2222-3333-4444-555555555556), dual, oleautomation]\n"
CUSTOM = "[object, uuid(11111111-2222-3333-4444-555555555557)]\n"

# (description text, line of the error, words the message must hold)
MALFORMED = [
    ("interface I;\n", 2, "no 'library' block"),
    ("[uuid(11111111-2222-3333-4444-555555555555), version(1.0)] library X {\n", 2, "is not closed"),
    (LIB_HEAD + "  interface I : IUnknown { HRESULT F(); }\n};\n", 4, "needs a uuid"),
    (LIB_HEAD + "  [uuid(1234)] interface I : IUnknown { HRESULT F(); };\n};\n", 4, "malformed uuid"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n  HRESULT F([in] Bogus x);\n};\n};\n", 6, "unknown type 'Bogus'"),
    (LIB_HEAD + CUSTOM + "interface I : INowhere {\n HRESULT F();\n};\n};\n", 5, "unknown base interface"),
    (LIB_HEAD + DUAL + "interface I : IUnknown {\n HRESULT F();\n};\n};\n", 5, "must derive from IDispatch"),
    (LIB_HEAD + DUAL + "interface I : IDispatch {\n [id(1)] HRESULT F([in] REFIID r);\n};\n};\n", 6,
     "not an automation type"),
    (LIB_HEAD + DUAL + "interface I : IDispatch {\n [id(1)] HRESULT F();\n [id(1)] HRESULT G();\n};\n};\n", 7,
     "already used by 'F'"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F([out, retval] long* a, [in] long b);\n};\n};\n", 6,
     "must be the last one"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F([out] long a);\n};\n};\n", 6, "must be a pointer"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n [propget] HRESULT F([in] long a);\n};\n};\n", 6,
     "must end with an [out, retval]"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n long F();\n};\n};\n", 6, "must return HRESULT"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F([out] void** p);\n};\n};\n", 6, "needs iid_is"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F([in, frobnicate] long a);\n};\n};\n", 6,
     "attribute 'frobnicate' is not supported"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F(long a\n};\n};\n", 7, "expected ','"),
    (LIB_HEAD + "  typedef enum E { A, B, A } E;\n};\n", 4, "enumerator 'A' given twice"),
    (LIB_HEAD + "  coclass C { interface IMissing; };\n};\n", 4, "needs a uuid"),
    (LIB_HEAD + "  [uuid(11111111-2222-3333-4444-555555555558)] coclass C { interface IMissing; };\n};\n", 4,
     "unknown interface 'IMissing'"),
    (LIB_HEAD + "  dispinterface D { methods: void F(); };\n};\n", 4, "needs a uuid"),
    ('import "Missing.idl";\n' + LIB_HEAD + "};\n", 1, "no such description among the imports"),
    (LIB_HEAD + "/* never closed\n};\n", 4, "unterminated comment"),
    ("#include <x.h>\n" + LIB_HEAD + "};\n", 1, "preprocessor lines are not supported"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F([in] long a, [in] long a);\n};\n};\n", 6,
     "named twice"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F([in, optional] long a);\n};\n};\n", 6,
     "must be an [in] VARIANT"),
    (LIB_HEAD + CUSTOM + "interface I : IUnknown {\n HRESULT F([in, defaultvalue(1)] long a, [in] long b);\n"
     "};\n};\n", 6, "follows optional parameter"),
]


class MalformedDescriptions(unittest.TestCase):
    def test_each_is_refused_with_file_and_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            for text, line, words in MALFORMED:
                with self.subTest(words=words):
                    path = os.path.join(tmp, "Bad.idl")
                    with open(path, "w") as f:
                        f.write(text)
                    err = io.StringIO()
                    with contextlib.redirect_stderr(err):
                        rc = typelibgen.main(["--out-dir", os.path.join(tmp, "out"), path])
                    self.assertEqual(rc, 1)
                    message = err.getvalue().strip()
                    self.assertTrue(message.startswith(f"{path}:{line}: error: "), message)
                    self.assertIn(words, message)
                    self.assertFalse(os.path.exists(os.path.join(tmp, "out", "Bad.h")))


class Generation(unittest.TestCase):
    def test_only_the_main_description_is_written_and_unchanged_files_keep_their_time(self):
        main = os.path.join(HERE, "TypelibTest.idl")
        base = os.path.join(HERE, "TypelibTestBase.idl")
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(typelibgen.main(["--out-dir", out, "--import", base, main]), 0)
            # The import is read for its types; its files belong to its own target.
            self.assertEqual(set(os.listdir(out)), {"TypelibTest.h", "TypelibTest_info.h", "TypelibTest_proxy.h",
                                                    "TypelibTest_proxies.cpp"})
            with open(os.path.join(out, "TypelibTest.h")) as f:
                header = f.read()
            self.assertIn('#include "TypelibTestBase.h"', header)
            self.assertIn("struct ITestSimple : ITestBase {", header)
            before = os.stat(os.path.join(out, "TypelibTest.h")).st_mtime_ns
            os.utime(os.path.join(out, "TypelibTest.h"), ns=(before - 10**9, before - 10**9))
            self.assertEqual(typelibgen.main(["--out-dir", out, "--import", base, main]), 0)
            self.assertEqual(os.stat(os.path.join(out, "TypelibTest.h")).st_mtime_ns, before - 10**9)

    def test_proxies_are_compiled_in_the_library_source_that_its_header_refers_to(self):
        main = os.path.join(HERE, "TypelibTest.idl")
        base = os.path.join(HERE, "TypelibTestBase.idl")
        files = typelibgen.generate(main, [base])
        header, source = files["TypelibTest.h"], files["TypelibTest_proxies.cpp"]
        # The header does not compile the proxies, it refers to the anchor beside them.
        self.assertNotIn("_proxy.h", header)
        self.assertIn("namespace qn_typelib_TypelibTestLib {", header)
        self.assertIn("= &LinkProxies;", header.split("#ifdef QN_COM_PROXIES")[1])
        self.assertIn('#include "TypelibTest_proxy.h"', source)
        self.assertIn("[[gnu::weak]] void qn_typelib_TypelibTestLib::LinkProxies() {}", source)
        # The import's proxies and anchor are its own target's.
        self.assertNotIn("TypelibTestBase", source)
        self.assertNotIn("TypelibTestBase_proxy.h", files["TypelibTest_proxy.h"])

    def test_slots_and_automatic_dispids(self):
        text = LIB_HEAD + textwrap.dedent("""\
            [object, uuid(11111111-2222-3333-4444-555555555556), dual]
            interface IA : IDispatch {
              [propget] HRESULT P([out, retval] long* v);
              [propput] HRESULT P([in] long v);
              HRESULT M();
            };
            [object, uuid(11111111-2222-3333-4444-555555555559), dual]
            interface IB : IA {
              HRESULT N();
            };
            };
            """)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "Auto.idl")
            with open(path, "w") as f:
                f.write(text)
            files = typelibgen.generate(path, [])
        info = files["Auto_info.h"]
        # IA's members follow IDispatch's 7 slots; get and put of P share one id.
        self.assertIn('{"P", qn::typelib::kInvokePropertyGet, static_cast<uint8_t>(0), 7, 1610743808,', info)
        self.assertIn('{"P", qn::typelib::kInvokePropertyPut, static_cast<uint8_t>(0), 8, 1610743808,', info)
        self.assertIn('{"M", qn::typelib::kInvokeFunc, static_cast<uint8_t>(0), 9, 1610743809,', info)
        self.assertIn('{"N", qn::typelib::kInvokeFunc, static_cast<uint8_t>(0), 10, 1610809344,', info)


if __name__ == "__main__":
    unittest.main()

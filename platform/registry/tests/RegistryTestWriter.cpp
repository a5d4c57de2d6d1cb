// A second process for the registry concurrency tests. It waits until its
// standard input closes (the test's start signal), then either
//   write <subkey> <prefix> <count>   sets <count> values <prefix>N = N, and a
//                                     subkey <prefix>N for every tenth
//   replace <subkey> <generations>    replaces the subtree with generation
//                                     1..<generations> (every value = N)
//   read-at-exit <subkey> <value>     reads the DWORD value, and again while
//                                     the process exits, after its static
//                                     objects are gone (as a detached thread may)
// and exits 0 when every call succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Registry.h"
#include "WideString.h"

namespace {

const char* g_exitKey = nullptr;
const char* g_exitValue = nullptr;

LSTATUS ReadDword(const char* subKey, const char* value) {
  DWORD data = 0;
  DWORD size = sizeof data;
  return RegGetValueW(HKEY_LOCAL_MACHINE, qn::ToUtf16(subKey).c_str(), qn::ToUtf16(value).c_str(), RRF_RT_REG_DWORD,
                      nullptr, &data, &size);
}

// Registered before the registry's first use, so it runs after the
// destructors of whatever the registry built on that use.
void ReadAtExit() {
  if (const LSTATUS rc = ReadDword(g_exitKey, g_exitValue); rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "read at exit failed: %d\n", static_cast<int>(rc));
    std::_Exit(1);
  }
}

qn::RegTreeSnapshot Generation(DWORD g) {
  qn::RegTreeSnapshot tree;
  for (int v = 0; v < 20; ++v) tree.SetDword(u"Value" + qn::ToUtf16(std::to_string(v)), g);
  for (int k = 0; k < 3; ++k) {
    auto& sub = tree.SubKeyAt(u"Sub" + qn::ToUtf16(std::to_string(k)));
    for (int v = 0; v < 5; ++v) sub.SetDword(u"Value" + qn::ToUtf16(std::to_string(v)), g);
  }
  return tree;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  std::string mode = argv[1];
  std::u16string subKey = qn::ToUtf16(argv[2]);
  if (mode == "write" && argc == 5) {
    std::u16string prefix = qn::ToUtf16(argv[3]);
    int count = std::atoi(argv[4]);
    HKEY key = nullptr;
    LSTATUS rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (int i = 0; rc == ERROR_SUCCESS && i < count; ++i) {
      std::u16string name = prefix + qn::ToUtf16(std::to_string(i));
      DWORD value = static_cast<DWORD>(i);
      rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
      if (rc == ERROR_SUCCESS && i % 10 == 0) {
        HKEY sub = nullptr;
        rc = RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr);
        RegCloseKey(sub);
      }
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) std::fprintf(stderr, "write failed: %d\n", static_cast<int>(rc));
    return rc == ERROR_SUCCESS ? 0 : 1;
  }
  if (mode == "read-at-exit" && argc == 4) {
    g_exitKey = argv[2];
    g_exitValue = argv[3];
    std::atexit(ReadAtExit);
    const LSTATUS rc = ReadDword(argv[2], argv[3]);
    if (rc != ERROR_SUCCESS) std::fprintf(stderr, "read failed: %d\n", static_cast<int>(rc));
    return rc == ERROR_SUCCESS ? 0 : 1;
  }
  if (mode == "replace") {
    int generations = std::atoi(argv[3]);
    for (int g = 1; g <= generations; ++g) {
      LSTATUS rc = qn::RegReplaceTree(HKEY_LOCAL_MACHINE, subKey.c_str(), Generation(static_cast<DWORD>(g)));
      if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "replace failed: %d\n", static_cast<int>(rc));
        return 1;
      }
    }
    return 0;
  }
  return 2;
}

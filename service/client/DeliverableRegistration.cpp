/*
 * Finds the library folder from the running program's path, then loads and registers the libraries
 * in the order of the table, stopping at the first failure. Libraries handled before that stay
 * loaded and registered.
 */
#include "DeliverableRegistration.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>

namespace {

// The file names are the build's own, handed in by the build.
constexpr std::array<const char*, 6> kLibraries = {QN_LIB_QNTARVEL, QN_LIB_LEDGERLINE, QN_LIB_FENNICK,
                                                   QN_LIB_ZIP,      QN_LIB_COLLECTION, QN_LIB_CDO};

}  // namespace

std::filesystem::path DeliverableFolder() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // An unreadable link gives an empty path. Otherwise two levels are dropped: /opt/x/bin/program
  // leads to /opt/x/lib.
  if (error) return {};
  return program.parent_path().parent_path() / "lib";
}

HRESULT RegisterDeliverables(const std::filesystem::path& folder, std::string& failure) {
  for (const char* name : kLibraries) {
    const std::filesystem::path path = folder / name;
    // Never closed: the COM runtime keeps class objects of the library.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      // dlerror clears its message when read, so it is called once and the result kept; it may be
      // null.
      const char* why = dlerror();
      failure = "cannot load " + path.string() + ": " + (why ? why : "unknown reason");
      return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    if (!registerServer) {
      failure = path.string() + " has no DllRegisterServer";
      return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    const HRESULT hr = registerServer();
    if (FAILED(hr)) {
      // The text takes ten characters and a null, which fits.
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      failure = "registering " + path.string() + " failed with " + code;
      return hr;
    }
  }
  return S_OK;
}

/*
 * Loads a server library, finds its registration entry point and calls it between COM
 * initialization and its release, on the calling thread.
 */
#include "ServerRegistration.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "Com.h"

namespace qn::test {

HRESULT RegisterServerLibrary(const char* libraryPath) {
  // Never closed: the COM runtime may already hold class objects from it.
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    ADD_FAILURE() << "cannot load " << libraryPath << ": " << dlerror();
    return E_FAIL;
  }
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  if (!registerServer) {
    ADD_FAILURE() << libraryPath << " has no DllRegisterServer";
    return E_FAIL;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Only a successful initialization is balanced by CoUninitialize, so a failure returns directly.
  if (FAILED(hr)) return hr;
  hr = registerServer();
  CoUninitialize();
  return hr;
}

}  // namespace qn::test

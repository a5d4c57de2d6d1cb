#include "InprocServerLoader.h"

#include <dlfcn.h>

#include "Immortal.h"

namespace qn {

InprocServerLoader& InprocServerLoader::Instance() {
  // Never destroyed: the libraries it loaded are never unloaded either.
  return ImmortalInstance<InprocServerLoader>();
}

HRESULT InprocServerLoader::GetClassObjectEntry(const std::string& path, LPFNGETCLASSOBJECT* entry) {
  {
    qn::MutexScope lock(m_mutex);
    const auto it = m_loaded.find(path);
    if (it != m_loaded.end()) {
      *entry = it->second;
      return S_OK;
    }
  }
  // Loaded outside the map's lock: a library's static initialisation may
  // itself activate classes. A second thread racing here waits for the first
  // load and gets the same handle, so the library still initialises once.
  const std::lock_guard loading(m_loading);
  void* const module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  const auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
  if (getClassObject == nullptr) return CO_E_ERRORINDLL;
  qn::MutexScope lock(m_mutex);
  *entry = m_loaded.emplace(path, getClassObject).first->second;
  return S_OK;
}

}  // namespace qn

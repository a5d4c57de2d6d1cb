// Loads in-process servers (the InprocServer32 libraries) once per path and
// keeps them for the life of the process, as objects and class factories of a
// server may outlive every reference the runtime knows about.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "Immortal.h"
#include "ObjBase.h"
#include "QnMutex.h"

namespace qn {

class InprocServerLoader {
 public:
  static InprocServerLoader& Instance();

  // DllGetClassObject of the library at `path`, loading it on first use.
  // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it cannot be loaded,
  // CO_E_ERRORINDLL when it exports no DllGetClassObject.
  HRESULT GetClassObjectEntry(const std::string& path, LPFNGETCLASSOBJECT* entry);

 private:
  friend class Immortal<InprocServerLoader>;
  InprocServerLoader() = default;
  ~InprocServerLoader() = default;

  // Held while a library loads. The system's loader runs a library's static
  // initialisation under a lock of its own, which a second load of it waits
  // for; this one, held the same way, shows that order to the thread
  // sanitizer, which cannot see the loader's. Recursive, as the loader's: a
  // library's static initialisation may itself activate classes.
  std::recursive_mutex m_loading;
  qn::Mutex m_mutex;
  std::unordered_map<std::string, LPFNGETCLASSOBJECT> m_loaded QN_GUARDED_BY(m_mutex);
};

}  // namespace qn

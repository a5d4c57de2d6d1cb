#include "ScopedMachineRoot.h"

#include <cstdlib>

#include "Error.h"

namespace qn::test {

ScopedMachineRoot::ScopedMachineRoot(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("qn-" + prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw qn::Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "cannot make a temporary machine root from " + pattern);
  m_path = pattern;
  if (const char* old = std::getenv("TARVEL_ROOT")) m_previous = old;
  setenv("TARVEL_ROOT", m_path.c_str(), 1);
}

ScopedMachineRoot::~ScopedMachineRoot() {
  if (m_previous)
    setenv("TARVEL_ROOT", m_previous->c_str(), 1);
  else
    unsetenv("TARVEL_ROOT");
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace qn::test

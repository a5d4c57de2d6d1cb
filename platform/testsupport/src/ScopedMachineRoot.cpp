/*
 * Makes a temporary directory the machine root and undoes that in the destructor, so nested
 * objects must end in reverse order to restore the right root.
 */
#include "ScopedMachineRoot.h"

#include <cstdlib>

#include "Error.h"
#include "MachineRoot.h"
#include "ServerOutput.h"

namespace qn::test {

ScopedMachineRoot::ScopedMachineRoot(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("qn-" + prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data()))
    throw qn::Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "cannot make a temporary machine root from " + pattern);
  m_path = pattern;
  m_previous = MachineRootVariable();
  SetMachineRootVariable(m_path.string());
}

ScopedMachineRoot::~ScopedMachineRoot() {
  SetMachineRootVariable(m_previous);
  // The logs lie under the root, so they are passed on before it is removed.
  PassOnServerOutput(m_path);
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace qn::test

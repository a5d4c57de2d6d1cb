#include "ScopedMachineRoot.h"

#include <cstdlib>

#include "Error.h"

namespace qn::test {

ScopedMachineRoot::ScopedMachineRoot(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("qn-" + prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw qn::Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "cannot make a temporary machine root from " + pattern);
  path_ = pattern;
  if (const char* old = std::getenv("TARVEL_ROOT")) previous_ = old;
  setenv("TARVEL_ROOT", path_.c_str(), 1);
}

ScopedMachineRoot::~ScopedMachineRoot() {
  if (previous_)
    setenv("TARVEL_ROOT", previous_->c_str(), 1);
  else
    unsetenv("TARVEL_ROOT");
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qn::test

// A machine root of its own for one test: a temporary directory named by
// TARVEL_ROOT for the test's life.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qn::store::admin::testing {

class AdminTestRoot {
 public:
  AdminTestRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qn-admin-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    if (const char* old = std::getenv("TARVEL_ROOT")) old_ = old, hadOld_ = true;
    setenv("TARVEL_ROOT", path_.c_str(), 1);
  }
  ~AdminTestRoot() {
    if (hadOld_)
      setenv("TARVEL_ROOT", old_.c_str(), 1);
    else
      unsetenv("TARVEL_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  AdminTestRoot(const AdminTestRoot&) = delete;
  AdminTestRoot& operator=(const AdminTestRoot&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace qn::store::admin::testing

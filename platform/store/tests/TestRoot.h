// A machine root of its own for one test: a temporary directory named by
// TARVEL_ROOT for the test's life.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qn::store::testing {

class TestRoot {
 public:
  TestRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qn-store-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    const char* old = std::getenv("TARVEL_ROOT");
    if (old) old_ = old;
    hadOld_ = old != nullptr;
    setenv("TARVEL_ROOT", path_.c_str(), 1);
  }
  ~TestRoot() {
    if (hadOld_) setenv("TARVEL_ROOT", old_.c_str(), 1);
    else unsetenv("TARVEL_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace qn::store::testing

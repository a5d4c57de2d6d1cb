// Gives a test its own machine root in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class MachineRootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "qn-win32-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    if (const char* old = std::getenv("TARVEL_ROOT")) oldRoot_ = old, hadRoot_ = true;
    setenv("TARVEL_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (hadRoot_)
      setenv("TARVEL_ROOT", oldRoot_.c_str(), 1);
    else
      unsetenv("TARVEL_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string oldRoot_;
  bool hadRoot_ = false;
};

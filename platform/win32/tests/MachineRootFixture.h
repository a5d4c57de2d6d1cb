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
    // mkdtemp writes the chosen name over the X's in place, so the path is taken from the string
    // only afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_root = templ;
    // The old value is copied before setenv, which may invalidate getenv's pointer. The flag tells
    // an unset variable from an empty one.
    if (const char* old = std::getenv("TARVEL_ROOT")) m_oldRoot = old, m_hadRoot = true;
    setenv("TARVEL_ROOT", m_root.c_str(), 1);
  }
  void TearDown() override {
    if (m_hadRoot)
      setenv("TARVEL_ROOT", m_oldRoot.c_str(), 1);
    else
      unsetenv("TARVEL_ROOT");
    // The error_code form keeps a failed cleanup from throwing.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  const std::filesystem::path& Root() const { return m_root; }

 private:
  std::filesystem::path m_root;
  std::string m_oldRoot;
  bool m_hadRoot = false;
};

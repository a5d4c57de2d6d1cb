// A machine root of its own holding a domain with two accounts, made once per
// test program (password verifiers are slow on purpose) and shared by the
// tests that only read it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Directory.h"

class DirectoryFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qn-directory-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("TARVEL_ROOT", root_.c_str(), 1);
    unsetenv("TARVEL_IDENTITY");
    qn::Directory directory = qn::Directory::Open();
    directory.CreateDomain({u"corp.example", u"CORP", u"mailhost"});
    directory.AddAccount({.samAccountName = u"jdoe", .displayName = u"John Doe", .mail = u"John.Doe@corp.example"},
                         u"S3cret!pass");
    directory.AddAccount({.samAccountName = u"svc-tarvel", .displayName = u"Tarvel, Service"}, u"Svc\u00e9pw");
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(root_);
    unsetenv("TARVEL_ROOT");
  }

  static inline std::filesystem::path root_;
};

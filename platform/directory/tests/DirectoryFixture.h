// A machine root of its own holding a domain with two accounts, made once per
// test program (password verifiers are slow on purpose) and shared by the
// tests that only read it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Directory.h"
#include "NtSecApi.h"
#include "ThreadIdentity.h"

class DirectoryFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qn-directory-XXXXXX";
    m_root = mkdtemp(pattern);
    setenv("TARVEL_ROOT", m_root.c_str(), 1);
    unsetenv("TARVEL_IDENTITY");
    qn::Directory directory = qn::Directory::Open();
    directory.CreateDomain({u"corp.example", u"CORP", u"mailhost"});
    directory.AddAccount({.samAccountName = u"jdoe", .displayName = u"John Doe", .mail = u"John.Doe@corp.example"},
                         u"S3cret!pass");
    directory.AddAccount({.samAccountName = u"svc-tarvel", .displayName = u"Tarvel, Service"}, u"Svc\u00e9pw");
    // Both may log on as a service.
    for (const char16_t* sam : {u"jdoe", u"svc-tarvel"}) SetRight(sam, u"SeServiceLogonRight", true);
  }
  // Adds or removes an account right of a directory account.
  static void SetRight(std::u16string_view sam, std::u16string right, bool add) {
    std::vector<BYTE> sid = qn::Directory::Open().FindBySamAccountName(sam)->objectSid;
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, &policy));
    LSA_UNICODE_STRING name{static_cast<USHORT>(right.size() * 2), static_cast<USHORT>(right.size() * 2 + 2),
                            right.data()};
    ASSERT_EQ(STATUS_SUCCESS, add ? LsaAddAccountRights(policy, sid.data(), &name, 1)
                                  : LsaRemoveAccountRights(policy, sid.data(), FALSE, &name, 1));
    LsaClose(policy);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(m_root);
    unsetenv("TARVEL_ROOT");
  }

  static inline std::filesystem::path m_root;
};

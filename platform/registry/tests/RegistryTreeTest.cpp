/*
 * Exercises whole-tree registry calls: replacing a subtree from a snapshot, reading it back, and
 * setting a batch of values on an open key. Settings supplies the tree for the two replace tests
 * and stamps its argument into it, so a later read shows which replace took effect. Each failure
 * check first stores a known state, makes calls that must be refused, then reads back to show that
 * state intact.
 */
#include <gtest/gtest.h>

#include "RegistryFixture.h"

using RegistryTree = RegistryFixture;

namespace {

qn::RegTreeSnapshot Settings(DWORD generation) {
  qn::RegTreeSnapshot tree;
  tree.SetDword(u"Generation", generation);
  // The empty name stands for the key's default value.
  tree.SetString(u"", u"default");
  auto& zip = tree.SubKeyAt(u"Zip");
  zip.SetDword(u"Level", generation);
  zip.SubKeyAt(u"Exclusions").SetString(u"Pattern", u"*.zip");
  return tree;
}

}  // namespace

TEST_F(RegistryTree, ReplaceSwapsTheSubtreeAndReadsItBack) {
  HKEY settings = Create(u"Software\\Quenmar Ltd\\Tarvel\\Settings");
  HKEY old = Create(u"Software\\Quenmar Ltd\\Tarvel\\Settings\\Obsolete");
  // Neither Stale nor Obsolete is in Settings(3), so both must vanish; their handles stay open
  // across the replace to show what each then reports.
  SetDword(settings, u"Stale", 1);

  ASSERT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", Settings(3)),
            ERROR_SUCCESS);
  qn::RegTreeSnapshot read;
  // The upper-case path must reach the same key, as lookup ignores case.
  ASSERT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUENMAR LTD\\TARVEL\\SETTINGS", read), ERROR_SUCCESS);
  ASSERT_EQ(read.values.size(), 2u);
  EXPECT_EQ(read.values[0].name, u"");  // sorted: the default value first
  EXPECT_EQ(read.values[1].name, u"Generation");
  ASSERT_EQ(read.subKeys.size(), 1u);
  EXPECT_EQ(read.subKeys[0].name, u"Zip");
  ASSERT_NE(read.FindSubKey(u"zip")->FindSubKey(u"exclusions"), nullptr);
  EXPECT_EQ(read.FindSubKey(u"zip")->FindSubKey(u"exclusions")->FindValue(u"pattern")->type, REG_SZ);

  // The replaced key itself is the same key; what was under it is gone.
  DWORD generation = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(settings, u"Generation", nullptr, nullptr, reinterpret_cast<BYTE*>(&generation), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(generation, 3u);
  EXPECT_EQ(RegQueryValueExW(settings, u"Stale", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The key never had a value Any, so the expected code shows that the deleted key is reported
  // ahead of the missing value.
  EXPECT_EQ(RegQueryValueExW(old, u"Any", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(old);
  RegCloseKey(settings);
}

TEST_F(RegistryTree, AFailedReplaceLeavesTheOldTree) {
  // The baseline holds 1 and every rejected tree holds 2, so reading 2 would reveal a partial
  // replace.
  ASSERT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, u"Software\\T", Settings(1)), ERROR_SUCCESS);
  struct Case {
    const char* what;
    qn::RegTreeSnapshot tree;
  } cases[] = {{"duplicate subkeys", Settings(2)}, {"bad value", Settings(2)}, {"separator in a name", Settings(2)}};
  // Pushed directly into the vector, so Zip and ZIP sit side by side and clash because they differ
  // only in case.
  cases[0].tree.subKeys.push_back({u"ZIP", {}});
  // Two bytes of data, where a REG_DWORD needs four.
  cases[1].tree.SubKeyAt(u"Zip").values.push_back({u"Short", REG_DWORD, {1, 2}});
  cases[2].tree.SubKeyAt(u"Zip").subKeys.push_back({u"a\\b", {}});
  for (const auto& c : cases) {
    EXPECT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, u"Software\\T", c.tree), ERROR_INVALID_PARAMETER) << c.what;
    qn::RegTreeSnapshot read;
    ASSERT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, u"Software\\T", read), ERROR_SUCCESS);
    DWORD generation = 0;
    std::memcpy(&generation, read.FindValue(u"Generation")->data.data(), 4);
    EXPECT_EQ(generation, 1u) << c.what;
  }
  qn::RegTreeSnapshot missing;
  EXPECT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, u"Software\\Nope", missing), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTree, SetValuesWritesAllOrNone) {
  HKEY key = Create(u"Software\\T");
  SetDword(key, u"Kept", 7);
  qn::RegTreeSnapshot first;
  first.SetString(u"Account", u"svc");
  first.SetDword(u"Kept", 8);
  ASSERT_EQ(qn::RegSetValues(key, first), ERROR_SUCCESS);

  qn::RegTreeSnapshot bad;
  // A valid value comes before the bad one, so writing as it goes would leave "other" behind.
  bad.SetString(u"Account", u"other");
  bad.values.push_back({u"Short", REG_DWORD, {1, 2}});
  qn::RegTreeSnapshot withSubKey;
  withSubKey.SetString(u"Account", u"other");
  // Even an empty subkey makes the call fail, since it sets values only.
  withSubKey.SubKeyAt(u"Sub");
  for (const auto* values : {&bad, &withSubKey}) EXPECT_EQ(qn::RegSetValues(key, *values), ERROR_INVALID_PARAMETER);

  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\T", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  // These values succeeded through the first handle, so only the KEY_READ access can cause this
  // refusal.
  EXPECT_EQ(qn::RegSetValues(readOnly, first), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);

  qn::RegTreeSnapshot read;
  ASSERT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, u"Software\\T", read), ERROR_SUCCESS);
  // Account and Kept; a third would mean Short was written.
  ASSERT_EQ(read.values.size(), 2u);
  const auto* account = read.FindValue(u"account");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->data, first.FindValue(u"Account")->data);
  DWORD kept = 0;
  std::memcpy(&kept, read.FindValue(u"Kept")->data.data(), 4);
  EXPECT_EQ(kept, 8u);
  RegCloseKey(key);
}

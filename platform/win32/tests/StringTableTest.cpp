/*
 * Checks that a string id is looked up in the table of the module that asks. Two libraries and the
 * test executable have a table each, and id 1 gives a different text in each of them. The Load
 * functions make the lookup from inside their library, while the Instance functions return the
 * handle that LoadStringW takes to choose a table from outside.
 */
#include <gtest/gtest.h>

#include <string>

#include "LastError.h"
#include "MsFormat.h"
#include "ExeIds.h"
#include "StringTable.h"

extern "C" void StringLibALoad(UINT id, std::u16string* out);
extern "C" HINSTANCE StringLibAInstance();
extern "C" void StringLibBLoad(UINT id, std::u16string* out);
extern "C" HINSTANCE StringLibBInstance();

namespace {
std::u16string LoadA(UINT id) {
  std::u16string s;
  StringLibALoad(id, &s);
  return s;
}
std::u16string LoadB(UINT id) {
  std::u16string s;
  StringLibBLoad(id, &s);
  return s;
}
}  // namespace

TEST(StringTable, EachLibraryLoadsItsOwnTable) {
  EXPECT_EQ(LoadA(1), u"Library A");
  EXPECT_EQ(LoadB(1), u"Library B");
  EXPECT_EQ(qn::LoadModuleString(1), u"Executable");
  // Id 5 exists in library B only, so a miss in A must not fall through to another module's table.
  EXPECT_EQ(LoadA(5), u"");
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadB(5), u"only in B");
}

// A named text's constant is its number; a text without a name has none.
TEST(StringTable, NamedIdsAreTheTextsNumbers) {
  static_assert(IDS_EXECUTABLE == 1 && IDS_NAMED_TOO == 9);
  EXPECT_EQ(qn::LoadModuleString(IDS_EXECUTABLE), u"Executable");
  EXPECT_EQ(qn::LoadModuleString(IDS_NAMED_TOO), u"named too");
}

TEST(StringTable, EscapesAndContinuations) {
  EXPECT_EQ(LoadA(2), u"Tab\there, CR LF\r\n, quote \", backslash \\, euro \u20AC, caf\u00E9");
  EXPECT_EQ(LoadA(3), u"A long text continued on the next line");
  EXPECT_EQ(qn::MsFormat(LoadA(104), u"Saving", static_cast<HRESULT>(0x80070005u)),
            u"Operation:\tSaving\r\nError Code:\t0x80070005");
}

TEST(StringTable, LoadStringWByModuleInstance) {
  const HINSTANCE a = StringLibAInstance();
  const HINSTANCE b = StringLibBInstance();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  WCHAR buffer[32];
  // The result counts the characters without the terminating null: 9 for "Library A", 10 for
  // "Executable".
  EXPECT_EQ(LoadStringW(a, 1, buffer, 32), 9);
  EXPECT_EQ(std::u16string(buffer), u"Library A");
  EXPECT_EQ(LoadStringW(b, 1, buffer, 32), 9);
  EXPECT_EQ(std::u16string(buffer), u"Library B");
  EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 32), 10) << "null: the executable's table";
  EXPECT_EQ(std::u16string(buffer), u"Executable");

  EXPECT_EQ(LoadStringW(a, 1, buffer, 4), 3) << "truncated to the buffer";
  EXPECT_EQ(std::u16string(buffer), u"Lib");
  // With a buffer size of 0 the buffer argument is the address of a pointer, which is set to the
  // stored text itself. The text is compared by the returned length because it need not end in a
  // null.
  LPCWSTR direct = nullptr;
  EXPECT_EQ(LoadStringW(b, 5, reinterpret_cast<LPWSTR>(&direct), 0), 9);
  EXPECT_EQ(std::u16string(direct, 9), u"only in B");

  EXPECT_EQ(LoadStringW(a, 99, buffer, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // A failed lookup still leaves an empty string, not the text of the call before.
  EXPECT_EQ(buffer[0], 0);
  int local = 0;
  // An address that belongs to no module's table gives a different error from an id missing in a
  // known table.
  EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(&local), 1, buffer, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(LoadStringW(a, 1, nullptr, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

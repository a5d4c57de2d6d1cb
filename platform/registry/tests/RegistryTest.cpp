/*
 * Exercises the registry calls from outside: key creation and lookup, value storage, enumeration,
 * deletion, limits and open failures. Each test works in the temporary root its fixture made,
 * mostly building a small tree under Software and then checking result codes together with the
 * output parameters. Many calls use a size or length parameter for both input and output, so the
 * tests set it again before reusing it. Handles are closed by hand, since the fixture does not
 * track them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegistryFixture.h"

using Registry = RegistryFixture;

namespace {

std::vector<BYTE> Bytes(const void* p, size_t n) {
  auto b = static_cast<const BYTE*>(p);
  return std::vector<BYTE>(b, b + n);
}

// Adds no terminator. A caller that wants one counts it in the view: u"abc" with length 4 gives 8
// bytes, the last two zero.
std::vector<BYTE> Utf16(std::u16string_view text) { return Bytes(text.data(), text.size() * 2); }

}  // namespace

TEST_F(Registry, CreateOpensExistingKeysWithoutRegardToCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  // The path ends in a separator, which is accepted and does not add an empty key name.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  SetString(key, u"Service", u"C:\\Program Files\\Tarvel\\QnTarv.exe");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Opening under another spelling must find the same key, which the disposition and the value
  // written above both confirm.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\quenmar ltd\\TARVEL", 0, nullptr, 0, KEY_READ, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(GetString(key, u"SERVICE"), u"C:\\Program Files\\Tarvel\\QnTarv.exe");
  RegCloseKey(key);

  // Beyond ASCII too: the simple upper-case forms compare.
  RegCloseKey(Create(u"Software\\Äpfel-Ωμέγα"));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\äPFEL-ωΜΈΓΑ", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  // The variable still holds the handle closed above, so the null check that follows shows that a
  // failed open clears it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Missing", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // A number that was never handed out as a handle is refused with an error code.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x1234})), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ClassesRootIsTheMachineClassesKey) {
  HKEY clsid = nullptr;
  // The missing keys along the path are made in one call; CLSID and the identifier were not
  // created first.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &clsid, nullptr),
            ERROR_SUCCESS);
  // A null name writes the key's default value; below it is read back through the empty name.
  SetString(clsid, nullptr, u"libQnTarvel.so");
  RegCloseKey(clsid);
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"Software\\Classes\\clsid\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", 0,
                          KEY_READ, &same),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(same, u""), u"libQnTarvel.so");
  RegCloseKey(same);
  // The hive roots cannot be deleted.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);
}

// Each type stores what was written and answers the size protocol: no buffer
// answers the size, a short one ERROR_MORE_DATA with the size.
TEST_F(Registry, ValueTypesAndSizeProtocol) {
  DWORD dword = 0xFFFFFFFFu;
  ULONGLONG qword = 0x0123456789ABCDEFull;
  BYTE binary[] = {0, 1, 2, 0xFF};
  // Holds what is passed in and what must come back, which differ where a terminator is added. The
  // Multi row writes 5 characters, ending the last string but not the list, and gets 6 back.
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> written;
    std::vector<BYTE> stored;
  } cases[] = {
      {u"Text", REG_SZ, Utf16(std::u16string_view(u"abc", 4)), Utf16(std::u16string_view(u"abc", 4))},
      // Strings written without their terminator get one.
      {u"Unterminated", REG_SZ, Utf16(u"abc"), Utf16(std::u16string_view(u"abc", 4))},
      {u"Expand", REG_EXPAND_SZ, Utf16(std::u16string_view(u"%SystemRoot%\\x", 15)),
       Utf16(std::u16string_view(u"%SystemRoot%\\x", 15))},
      {u"Multi", REG_MULTI_SZ, Utf16(std::u16string_view(u"a\0bc\0", 5)), Utf16(std::u16string_view(u"a\0bc\0\0", 6))},
      {u"Dword", REG_DWORD, Bytes(&dword, 4), Bytes(&dword, 4)},
      {u"Qword", REG_QWORD, Bytes(&qword, 8), Bytes(&qword, 8)},
      {u"Binary", REG_BINARY, Bytes(binary, 4), Bytes(binary, 4)},
      {u"Empty", REG_BINARY, {}, {}},
      {u"", REG_SZ, Utf16(std::u16string_view(u"default", 8)), Utf16(std::u16string_view(u"default", 8))},
  };
  HKEY key = Create(u"Software\\Types");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.written.data(), static_cast<DWORD>(c.written.size())),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.stored.size());
    // The buffer has 8 bytes to spare, so the size answered must be the stored size and not the
    // buffer's. The fill byte keeps untouched space from looking like stored zeros.
    std::vector<BYTE> buffer(c.stored.size() + 8, 0xCC);
    if (!c.stored.empty()) {
      // One byte too few is the closest failing case; an empty value has no shorter buffer to try.
      size = static_cast<DWORD>(c.stored.size() - 1);
      EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, buffer.data(), &size), ERROR_MORE_DATA);
      EXPECT_EQ(size, c.stored.size());
    }
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
    ASSERT_EQ(size, c.stored.size());
    buffer.resize(size);
    EXPECT_EQ(buffer, c.stored);
  }
  // The default value answers to a null name as to the empty one.
  EXPECT_EQ(GetString(key, nullptr), u"default");

  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is invalid, because the call could not know how much it
  // may write.
  EXPECT_EQ(RegQueryValueExW(key, u"Dword", nullptr, nullptr, reinterpret_cast<BYTE*>(&dword), nullptr),
            ERROR_INVALID_PARAMETER);
  // Fixed-size types must have their size; unknown types are refused.
  EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_DWORD, binary, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_QWORD, binary, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, 99, binary, 4), ERROR_INVALID_PARAMETER);
  // Deletes by a different spelling; the second call, with the original spelling, shows that the
  // value is really gone.
  EXPECT_EQ(RegDeleteValueW(key, u"DWORD"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Dword"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, GetValueChecksTypesAndReadsSubkeys) {
  HKEY key = Create(u"Software\\Get");
  SetDword(key, u"Number", 7);
  SetString(key, u"Text", u"seven");
  std::u16string expand = u"%TEMP%\\x";
  // Written directly because SetString stores REG_SZ, and this value must be REG_EXPAND_SZ.
  RegSetValueExW(key, u"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.c_str()),
                 static_cast<DWORD>((expand.size() + 1) * 2));
  RegCloseKey(key);

  DWORD value = 0, size = sizeof value, type = 0;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"software\\get", u"number", RRF_RT_REG_DWORD, &type, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  // A non-zero start value makes the effect of RRF_ZEROONFAILURE visible: the type mismatch fails
  // and the output is still set to 0.
  value = 99;
  size = sizeof value;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Get", u"Text", RRF_RT_REG_DWORD | RRF_ZEROONFAILURE, &type,
                         &value, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(value, 0u);
  char16_t text[32];
  size = sizeof text;
  // RRF_NOEXPAND makes the raw type acceptable and returns the text with its variable unreplaced.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Get", u"Path", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                         text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(std::u16string(text), expand);
  // Without RRF_NOEXPAND the value would be expanded to REG_SZ, so asking for REG_EXPAND_SZ alone
  // contradicts itself and is refused as a bad parameter.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Get", u"Path", RRF_RT_REG_EXPAND_SZ, &type, text, &size),
            ERROR_INVALID_PARAMETER);
  // Expanded, the value is a REG_SZ; names without a variable stay as written.
  struct Case {
    // In the last row the first percent sign stays as text and the second opens the variable name,
    // so "%%QN_TEST_DIR%" becomes "%/tmp/qn". A single percent sign with no partner also stays.
    std::u16string stored;
    std::u16string expected;
  } cases[] = {{u"%QN_TEST_DIR%\\x", u"/tmp/qn\\x"},
               {u"%NO_SUCH_VAR%\\%QN_TEST_DIR%", u"%NO_SUCH_VAR%\\/tmp/qn"},
               {u"100%", u"100%"},
               {u"%%QN_TEST_DIR%", u"%/tmp/qn"}};
  setenv("QN_TEST_DIR", "/tmp/qn", 1);
  HKEY get = Create(u"Software\\Get");
  for (const auto& c : cases) {
    RegSetValueExW(get, u"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(c.stored.c_str()),
                   static_cast<DWORD>((c.stored.size() + 1) * 2));
    // The previous round left the length of its own result here, which could be too small for the
    // next text.
    size = sizeof text;
    // A null subkey reads from the given handle itself.
    EXPECT_EQ(RegGetValueW(get, nullptr, u"Path", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(text), c.expected);
    // The size describes the expanded text with its terminator, not the stored one: "/tmp/qn\x"
    // has 9 characters and gives 20 bytes, while its stored form takes 32.
    EXPECT_EQ(size, (c.expected.size() + 1) * 2);
  }
  RegCloseKey(get);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Nope", u"Text", RRF_RT_ANY, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NamesKeepTheirCaseAndEnumerateSortedWithoutCase) {
  HKEY key = Create(u"Software\\Sorted");
  // Each name is used for both a subkey and a value, so one expected list serves both
  // enumerations. The names are created out of order to show that the order does not come from
  // creation.
  for (auto name : {u"beta", u"Alpha", u"GAMMA", u"_under", u"delta9", u"Delta10"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    SetDword(key, name, 1);
  }
  SetDword(key, u"ALPHA", 2);  // the same value: it keeps the name it was created with

  // Upper-cased, '_' (0x5F) sorts after the letters.
  std::vector<std::u16string> expected = {u"Alpha", u"beta", u"Delta10", u"delta9", u"GAMMA", u"_under"};
  // Digits compare as characters, not as numbers, so Delta10 comes before delta9.
  std::vector<std::u16string> keys, values;
  char16_t name[64];
  DWORD cch = 64;
  // The call overwrites the length with that of the name it found, so it is set back to 64 on each
  // pass. The loop ends at the first result that is not success.
  for (DWORD i = 0; RegEnumKeyExW(key, i, name, &(cch = 64), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
    keys.push_back(name);
  for (DWORD i = 0; RegEnumValueW(key, i, name, &(cch = 64), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
    values.push_back(name);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(values, expected);

  cch = 64;
  // Six entries have the indexes 0 to 5, so 6 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExW(key, 6, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumValueW(key, 6, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  cch = 7;  // "Delta10" needs 8 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // On success the length leaves out the terminator, although the room passed in had to include
  // it.
  EXPECT_EQ(cch, 7u);

  // Two bytes are too few for a DWORD. The name would fit, so the failure comes from the data
  // alone, and the needed size is still answered.
  DWORD data = 0, size = 2, type = 0;
  cch = 64;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  cch = 64;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size), ERROR_SUCCESS);
  // Index 0 is Alpha, whose data was replaced through the spelling ALPHA.
  EXPECT_EQ(data, 2u);
  EXPECT_EQ(type, REG_DWORD);

  DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 6u);
  // The longest name is Delta10, counted in characters without a terminator.
  EXPECT_EQ(maxSubKey, 7u);
  EXPECT_EQ(valueCount, 6u);
  EXPECT_EQ(maxName, 7u);
  EXPECT_EQ(maxData, 4u);
  RegCloseKey(key);
}

// Contrasts the two ways of deleting: RegDeleteKeyW takes a single key without subkeys,
// RegDeleteTreeW takes a key with all that lies under it.
TEST_F(Registry, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
  HKEY a = Create(u"Software\\Tree\\A\\B\\C");
  SetDword(a, u"Deep", 1);
  RegCloseKey(a);
  HKEY tree = Create(u"Software\\Tree");
  EXPECT_EQ(RegDeleteKeyW(tree, u"A"), ERROR_ACCESS_DENIED);
  // Only the last key of the path goes. A and B remain, and C may be deleted although it holds a
  // value, because values do not block a deletion.
  EXPECT_EQ(RegDeleteKeyW(tree, u"A\\B\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(tree, u"A\\B\\C"), ERROR_FILE_NOT_FOUND);
  // Gives the tree several levels again, so that the next call has more than a single key to
  // remove.
  RegCloseKey(Create(u"Software\\Tree\\A\\B\\C2"));
  EXPECT_EQ(RegDeleteTreeW(tree, u"a"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(tree, u"A\\B", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

  // Without a subkey, the key's contents go and the key stays.
  RegCloseKey(Create(u"Software\\Tree\\X"));
  SetDword(tree, u"V", 1);
  EXPECT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  // Starting from 9 means that the zeros checked below must have been written by the call.
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(tree, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  RegCloseKey(tree);
}

TEST_F(Registry, HandleOfADeletedKeyAnswersKeyDeleted) {
  // The handle stays open while its key is deleted through the parent, which is the state the rest
  // of the test examines.
  HKEY key = Create(u"Software\\Doomed\\Child");
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Doomed"), ERROR_SUCCESS);
  DWORD value = 1, size = 4;
  char16_t name[8];
  DWORD cch = 8;
  EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  // A deleted key cannot gain children either, even with a handle that was opened with all access.
  EXPECT_EQ(RegCreateKeyExW(key, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  // A key created again under the same name is another key.
  RegCloseKey(Create(u"Software\\Doomed\\Child"));
  // The handle is tied to the key it was opened on and not to the path, so making the path again
  // does not revive it.
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // The handle itself still has to be closed, and closing succeeds although its key is gone.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Tests the lengths on both sides of each limit: 255 characters pass for a key name and 256 fail,
// 16383 pass for a value name and 16384 fail.
TEST_F(Registry, NameLimitsAndBadPaths) {
  HKEY key = Create(u"Software\\Limits");
  struct KeyCase {
    // The limit holds for each part of the path, so a short first part does not help the long one
    // after it. Empty parts, at the start or between two separators, give a different error from
    // names that are too long.
    std::u16string path;
    LSTATUS expected;
  } keyCases[] = {
      {std::u16string(255, u'k'), ERROR_SUCCESS},
      {std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
      {u"ok\\" + std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
      {u"\\Leading", ERROR_BAD_PATHNAME},
      {u"Double\\\\Separator", ERROR_BAD_PATHNAME},
  };
  for (const auto& c : keyCases) {
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), c.expected)
        << c.path.size();
    // Only the successful case yields a handle to close.
    if (sub) RegCloseKey(sub);
  }
  struct ValueCase {
    size_t length;
    LSTATUS expected;
  } valueCases[] = {{16383, ERROR_SUCCESS}, {16384, ERROR_INVALID_PARAMETER}};
  for (const auto& c : valueCases) {
    std::u16string name(c.length, u'v');
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), c.expected) << c.length;
  }
  RegCloseKey(key);
}

TEST_F(Registry, HandlesStayWithTheRootTheyWereOpenedIn) {
  // This handle is opened before the switch and used after it, while the predefined
  // HKEY_LOCAL_MACHINE follows the root that is current at the time of the call.
  HKEY first = Create(u"Software\\Roots");
  SetString(first, u"Which", u"first");
  NewRoot();  // a second machine
  HKEY second = Create(u"Software\\Roots");
  SetString(second, u"Which", u"second");
  // Both keys have the same path, so differing texts prove that each handle reads the database of
  // its own root.
  EXPECT_EQ(GetString(first, u"Which"), u"first");
  EXPECT_EQ(GetString(second, u"Which"), u"second");
  RegCloseKey(first);
  RegCloseKey(second);
}

TEST_F(Registry, UnopenableDatabaseIsNamedInTheError) {
  // A machine root that is a file cannot hold the database.
  auto fileRoot = m_root / "not-a-directory";
  { std::ofstream(fileRoot) << "x"; }
  // The database would have to lie inside this path, which is impossible below a regular file.
  setenv("TARVEL_ROOT", fileRoot.c_str(), 1);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_CANTOPEN);
  // The code alone does not say which file failed, so the message must contain the full path of
  // the database.
  EXPECT_NE(qn::RegLastErrorMessage().find((fileRoot / "registry.db").string()), std::string::npos)
      << qn::RegLastErrorMessage();

  // A file that is not a database.
  auto badRoot = m_root / "bad";
  // Lies inside the fixture's root, so TearDown removes it with the rest.
  std::filesystem::create_directories(badRoot);
  { std::ofstream(badRoot / "registry.db") << std::string(4096, 'x'); }
  setenv("TARVEL_ROOT", badRoot.c_str(), 1);
  // The file opens but does not begin with an SQLite header, so the failure is reported as a bad
  // database and not as one that cannot be opened.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_BADDB);
  EXPECT_NE(qn::RegLastErrorMessage().find((badRoot / "registry.db").string()), std::string::npos);
}

#include <gtest/gtest.h>

#include "RegistryFixture.h"

using Registry = RegistryFixture;

TEST_F(Registry, CreateSetOpenQuery) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  SetString(key, u"Service", u"C:\\Program Files\\Tarvel\\QnTarv.exe");
  SetDword(key, u"WizardComplete", 0xFFFFFFFFu);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\quenmar ltd\\TARVEL", 0, nullptr, 0, KEY_READ, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\Quenmar Ltd\\Tarvel", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, u"SERVICE"), u"C:\\Program Files\\Tarvel\\QnTarv.exe");
  DWORD value = 0, type = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"wizardcomplete", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  RegCloseKey(key);
}

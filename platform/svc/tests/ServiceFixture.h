// A machine root per test with the manager's test service at hand, and the
// small steps the manager's tests repeat.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EventLog.h"
#include "LastError.h"
#include "Registry.h"
#include "ScHandle.h"
#include "ScopedMachineRoot.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::test {

using qn::ScHandle;

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_manager = ScHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(m_manager);
  }

  SC_HANDLE Manager() const { return m_manager.Get(); }

  // A service of the test program (own process, demand start, LocalSystem
  // unless an account is given).
  ScHandle Create(const std::u16string& name, const std::u16string& image, const char16_t* dependencies = nullptr,
                  const char16_t* account = nullptr, const char16_t* password = nullptr,
                  DWORD start = SERVICE_DEMAND_START) {
    ScHandle service(CreateServiceW(Manager(), name.c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    start, SERVICE_ERROR_NORMAL, (u"\"" + image + u"\"").c_str(), nullptr, nullptr,
                                    dependencies, account, password));
    EXPECT_TRUE(service) << "CreateServiceW failed with " << GetLastError();
    return service;
  }

  ScHandle Open(const std::u16string& name, DWORD access = SERVICE_ALL_ACCESS) {
    return ScHandle(OpenServiceW(Manager(), name.c_str(), access));
  }

  static DWORD Error(BOOL ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

  static SERVICE_STATUS_PROCESS Status(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                     &needed));
    return status;
  }

  // Polls until the service is in `state`; false when it does not get there.
  static bool WaitFor(SC_HANDLE service, DWORD state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Status(service).dwCurrentState == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Stops the service when it is installed and waits until it has stopped.
  void StopIfRunning(const std::u16string& name) {
    if (ScHandle service = Open(name)) {
      SERVICE_STATUS status;
      ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
      WaitFor(service.Get(), SERVICE_STOPPED);
    }
  }

  static void SetParameter(const std::u16string& service, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    const std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + service + u"\\Parameters";
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

  // What the service wrote under its Parameters key.
  static std::u16string Noted(const std::u16string& service, const char16_t* name) {
    const std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + service + u"\\Parameters";
    char16_t text[1024] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
      return u"";
    return text;
  }

  // Every value of a record, as "name type data" lines.
  static std::vector<std::string> RecordValues(const std::u16string& name) {
    std::vector<std::string> lines;
    HKEY key = nullptr;
    const std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + name;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
    for (DWORD i = 0;; ++i) {
      char16_t valueName[256];
      DWORD nameLength = 256, type = 0;
      BYTE data[2048];
      DWORD size = sizeof data;
      if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
      std::string text;
      if (type == REG_DWORD) {
        DWORD value;
        std::memcpy(&value, data, 4);
        text = std::to_string(value);
      } else {
        std::u16string chars(reinterpret_cast<const char16_t*>(data), size / 2);
        for (char16_t& c : chars)
          if (c == u'\0') c = u'|';
        text = ToUtf8(chars);
      }
      lines.push_back(ToUtf8(std::u16string(valueName, nameLength)) + " " + std::to_string(type) + " " + text);
    }
    RegCloseKey(key);
    return lines;
  }

  // The first strings of the Application log's entries of `source`, in
  // order. A service built on the service module writes "Service stopped"
  // after it has reported the stopped state, so a test that has seen that
  // state reads them once `count` have come (bounded).
  static std::vector<std::string> ApplicationEvents(const std::u16string& source, size_t count = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<std::string> found;
      for (const EventLogRecord& record : ReadEventLog(kApplicationLog))
        if (record.source == source && !record.strings.empty()) found.push_back(ToUtf8(record.strings[0]));
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The System log's entries of an event id, as "string1|string2|...".
  static std::vector<std::string> SystemEvents(DWORD eventId) {
    std::vector<std::string> found;
    for (const EventLogRecord& record : ReadEventLog(kSystemLog)) {
      if (record.eventId != eventId) continue;
      std::string joined;
      for (const std::u16string& s : record.strings) joined += (joined.empty() ? "" : "|") + ToUtf8(s);
      found.push_back(joined);
    }
    return found;
  }

  // The service manager writes a state change to the System log just after
  // the state itself is visible, so a test that has seen the state waits for
  // the entries too (they are read back as they stand after the wait).
  static std::vector<std::string> SystemEventsOnceThere(DWORD eventId, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> found = SystemEvents(eventId);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      found = SystemEvents(eventId);
    }
    return found;
  }

  ScopedMachineRoot m_root{"svc"};
  ScHandle m_manager;
};

}  // namespace qn::test

#include "ServerOutput.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "LocalServerLog.h"
#include "ServiceManager.h"

namespace qn::test {

namespace {

std::string ReadLog(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The closing line of an AddressSanitizer report (a leak's too) or an
// UndefinedBehaviorSanitizer one.
bool HoldsSanitizerReport(const std::string& text) {
  return text.find("SUMMARY: AddressSanitizer") != std::string::npos ||
         text.find("SUMMARY: UndefinedBehaviorSanitizer") != std::string::npos;
}

void PassOn(const std::filesystem::path& log, const std::string& title) {
  const std::string text = ReadLog(log);
  if (text.empty()) return;
  std::fprintf(stderr, "---- %s ----\n%s", title.c_str(), text.c_str());
  if (text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

void PassOnFolder(const std::filesystem::path& folder, const char* what) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    PassOn(entry.path(), std::string(what) + ' ' + entry.path().stem().string());
    std::filesystem::remove(entry.path(), ec);
  }
}

// A server or service reports through its exit status only to whoever
// waits for it, which sees the exit code it chose before the leak check at
// its end: its report fails the test here.
void FailOnSanitizerReports(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (HoldsSanitizerReport(ReadLog(entry.path())))
      ADD_FAILURE() << "a sanitizer reported in the output of " << entry.path().stem().string();
  }
}

}  // namespace

void PassOnServerOutput(const std::filesystem::path& root) {
  FailOnSanitizerReports(LocalServerLogFolder(root));
  FailOnSanitizerReports(ServiceLogFolder(root));
  PassOnFolder(LocalServerLogFolder(root), "output of the server");
  // A failure across processes is read from both sides: the services' output
  // and the remoting layer's account of its connections.
  if (!::testing::UnitTest::GetInstance()->Failed()) return;
  PassOnFolder(ServiceLogFolder(root), "output of the service");
  PassOn(RemotingLogPath(root), "remoting log");
}

}  // namespace qn::test

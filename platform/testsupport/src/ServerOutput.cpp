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

void PassOn(const std::filesystem::path& log, const std::string& title) {
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

}  // namespace

void PassOnServerOutput(const std::filesystem::path& root) {
  PassOnFolder(LocalServerLogFolder(root), "output of the server");
  // A failure across processes is read from both sides: the services' output
  // and the remoting layer's account of its connections.
  if (!::testing::UnitTest::GetInstance()->Failed()) return;
  PassOnFolder(ServiceLogFolder(root), "output of the service");
  PassOn(RemotingLogPath(root), "remoting log");
}

}  // namespace qn::test

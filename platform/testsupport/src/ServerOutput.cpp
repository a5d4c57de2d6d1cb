#include "ServerOutput.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "LocalServerLog.h"

namespace qn::test {

void PassOnServerOutput(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(LocalServerLogFolder(root), ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty()) {
      std::fprintf(stderr, "---- output of the server %s ----\n%s", entry.path().stem().c_str(), text.c_str());
      if (text.back() != '\n') std::fputc('\n', stderr);
      std::fflush(stderr);
    }
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace qn::test

// tarvel-ctl: see TarvelCtl.h.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "Com.h"
#include "TarvelCtl.h"

// Runs the tool between CoInitializeEx and CoUninitialize and returns its code to the shell; when
// joining the apartment fails, it exits with 1 without creating the tool.
int main(int argc, char** argv) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    std::fprintf(stderr, "tarvel-ctl: joining the multithreaded apartment failed: 0x%08X\n", static_cast<unsigned>(hr));
    return qn::ctl::TarvelCtl::kFailed;
  }
  // The inner block destroys the tool, and whatever its members hold, before CoUninitialize runs.
  int code = qn::ctl::TarvelCtl::kFailed;
  {
    // The service executable is installed beside this program.
    std::error_code error;
    // With the error_code overload a failed read gives an empty path instead of throwing.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    qn::ctl::TarvelCtl tool(std::cin, std::cout, std::cerr, self.parent_path() / "QnTarv");
    code = tool.Run(std::vector<std::string>(argv + 1, argv + argc));
    std::cout.flush();
  }
  CoUninitialize();
  return code;
}

// The program the process tests start. It looks for one verb among its
// arguments (argv[0] included, as a Windows program may get "/switch" there):
//   report <file>   writes (to a Windows path) its command line, arguments, identity, folder and system time
//   exit <hex>      ends through ExitProcess with that code
//   return <n>      returns n from main
//   abort           aborts
//   wait <fifo>     reads the FIFO until its writer closes it, then returns 0
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "MachineRoot.h"
#include "ProcessApi.h"
#include "TimeApi.h"
#include "WideString.h"

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string verb = argv[i];
    const char* operand = i + 1 < argc ? argv[i + 1] : "";
    if (verb == "report") {
      std::ofstream out(qn::MapWindowsPath(qn::ToUtf16(operand)), std::ios::binary);
      out << "line=" << qn::ToUtf8(GetCommandLineW()) << '\n';
      for (int j = 0; j < argc; ++j) out << "arg=" << argv[j] << '\n';
      const char* identity = std::getenv("TARVEL_IDENTITY");
      out << "identity=" << (identity ? identity : "") << '\n';
      out << "cwd=" << std::filesystem::current_path().string() << '\n';
      out << "start=" << (std::getenv("TARVEL_PROCESS_START") ? "visible" : "taken") << '\n';
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      out << "time=" << qn::FileTimeToU64(now) << '\n';
      return 0;
    }
    if (verb == "exit") ExitProcess(static_cast<UINT>(std::stoul(operand, nullptr, 16)));
    if (verb == "return") return std::atoi(operand);
    if (verb == "abort") std::abort();
    if (verb == "wait") {
      std::ifstream fifo(operand);
      std::string ignored;
      while (std::getline(fifo, ignored)) {
      }
      return 0;
    }
  }
  return 100;
}

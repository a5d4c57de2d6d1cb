/*
 * Runs one command on the standard streams, flushing the output before ExitProcess ends the
 * process.
 */
#include <iostream>

#include "ProcessApi.h"
#include "ScTool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const DWORD error = qn::sc::RunScTool(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  ExitProcess(error);
}

// tarvel-reg: the registry command-line tool (see RegTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "RegTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qn::regtool::RegTool tool(std::cin, std::cout, std::cerr);
  return tool.Run(args);
}

// tarvel-admin: the organisation administration command (see AdminTool.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "AdminTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The descriptor is passed only when standard input is a terminal; a pipe or a file gives -1.
  qn::store::admin::AdminTool tool(std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
  return tool.Run(args);
}

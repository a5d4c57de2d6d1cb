// A second process for the manager's concurrency test:
//   qn_svc_churn <service> <service> <rounds>
// prints "done" or what went wrong.
#include <cstdio>
#include <cstdlib>

#include "ServiceChurn.h"
#include "WideString.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string problem = qn::test::ChurnServices(qn::ToUtf16(argv[1]), qn::ToUtf16(argv[2]), std::atoi(argv[3]));
  std::printf("%s\n", problem.empty() ? "done" : problem.c_str());
  return problem.empty() ? 0 : 1;
}

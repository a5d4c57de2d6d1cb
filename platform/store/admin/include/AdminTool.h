// tarvel-admin: builds and shows the Exchange organisation of the machine
// root ($TARVEL_ROOT): organisations with servers, mailboxes and accounts,
// .eml imports, generated sample mail, the embedded default organisation.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace qn::store::admin {

class AdminTool {
 public:
  AdminTool(std::istream& in, std::ostream& out, std::ostream& err) : in_(in), out_(out), err_(err) {}

  // Runs one command line (without the program name); answers the exit code:
  // 0 done, 1 the operation failed, 2 the command line is wrong.
  int Run(const std::vector<std::string>& args);

 private:
  int CreateOrg(const std::vector<std::string>& args);
  int AddMailbox(const std::vector<std::string>& args);
  int AddAccount(const std::vector<std::string>& args);
  int ImportEml(const std::vector<std::string>& args);
  int GenerateSample(const std::vector<std::string>& args);
  int DefaultOrg(const std::vector<std::string>& args);
  int List(const std::vector<std::string>& args);
  int Sizes(const std::vector<std::string>& args);

  // The password given with --password, else the first line of the input.
  std::u16string Password(const std::string* given);
  int Usage(const std::string& problem);

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace qn::store::admin

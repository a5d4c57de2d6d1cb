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
  // `terminal` is the descriptor of the terminal that `in` reads, or -1 when
  // the input is not a terminal (a pipe, a file, a test's text).
  AdminTool(std::istream& in, std::ostream& out, std::ostream& err, int terminal = -1)
      : m_in(in), m_out(out), m_err(err), m_terminal(terminal) {}

  // Runs one command line (without the program name); answers the exit code:
  // 0 done, 1 the operation failed, 2 the command line is wrong.
  int Run(const std::vector<std::string>& args);

 private:
  int CreateOrg(const std::vector<std::string>& args);
  int AddMailbox(const std::vector<std::string>& args);
  int AddAccount(const std::vector<std::string>& args);
  int UnixUser(const std::vector<std::string>& args);
  int ImportEml(const std::vector<std::string>& args);
  int GenerateSample(const std::vector<std::string>& args);
  int DefaultOrg(const std::vector<std::string>& args);
  int List(const std::vector<std::string>& args);
  int Sizes(const std::vector<std::string>& args);

  // The password given with --password, else the first line of the input;
  // from a terminal after a prompt on the error stream, without echo.
  std::u16string Password(const std::string* given, const std::string& account);
  int Usage(const std::string& problem);

  std::istream& m_in;
  std::ostream& m_out;
  std::ostream& m_err;
  int m_terminal;
};

}  // namespace qn::store::admin

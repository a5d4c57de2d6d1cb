// tarvel-reg: shows and edits the registry of the machine root the way
// reg.exe does, so that a person can see what the system stored.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Registry.h"

namespace qn::regtool {

class RegTool {
 public:
  RegTool(std::istream& in, std::ostream& out, std::ostream& err) : m_in(in), m_out(out), m_err(err) {}

  // Runs one command line (without the program name); answers the exit code:
  // 0 done, 1 the operation failed, 2 the command line is wrong.
  int Run(const std::vector<std::string>& args);

 private:
  struct KeyPath {
    HKEY root = nullptr;
    std::string rootName;   // "HKEY_LOCAL_MACHINE" or "HKEY_CLASSES_ROOT"
    std::u16string subKey;  // without the root
    std::string Display(const std::u16string& below = {}) const;
  };

  int Query(const std::vector<std::string>& args);
  int Add(const std::vector<std::string>& args);
  int Delete(const std::vector<std::string>& args);
  int Export(const std::vector<std::string>& args);
  int Deny(const std::vector<std::string>& args);

  bool ParseKey(const std::string& text, KeyPath& key);
  void PrintValues(const RegTreeSnapshot& tree);
  void PrintTree(const KeyPath& key, const std::u16string& below, const RegTreeSnapshot& tree, bool recurse);
  void ExportTree(const KeyPath& key, const std::u16string& below, const RegTreeSnapshot& tree);
  bool Confirm(const std::string& question);
  int Usage(const std::string& problem);
  int Fail(LSTATUS rc);
  int Done();

  std::istream& m_in;
  std::ostream& m_out;
  std::ostream& m_err;
};

}  // namespace qn::regtool

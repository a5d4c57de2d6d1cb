// The options that tarvel-ctl reads and sets through the control's
// properties, by the name "Group.Property" (without regard to case): the
// attachment, best-practice, retention, logging and mailer options, the
// attachment processor's estimate switch and the control's Volatile.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "Atl.h"
#include "QnTarvLib.h"

namespace qn::ctl {

class OptionTable {
 public:
  // Parses and checks every "NAME=VALUE" against its option's type and range
  // (the ranges the configuration program's pages allow), before anything is
  // asked of the service. "Mailer.Password=-" takes the password from the
  // first line of `in`; no password is ever taken from the command line. A
  // bad assignment raises std::invalid_argument (a usage error) that names
  // the option and what it takes.
  OptionTable(const std::vector<std::string>& assignments, std::istream& in);
  ~OptionTable();
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;

  // Makes the assignments in order, through a fresh chain of proxies each; a
  // refused call raises a CtlFailure.
  void Apply(ITarvelControl* control) const;
  size_t Size() const { return m_assignments.size(); }
  // The last value given to the option `name`; null when none is.
  const std::string* ValueOf(const std::string& name) const;

  // Every name with what it takes, for the usage text.
  static std::vector<std::string> Names();

  // Every option's name and current value (the password is never shown).
  static std::vector<std::pair<std::string, std::string>> Current(ITarvelControl* control);

 private:
  struct Assignment {
    size_t entry;
    std::string value;
  };
  std::vector<Assignment> m_assignments;
};

}  // namespace qn::ctl

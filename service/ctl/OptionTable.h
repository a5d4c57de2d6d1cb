// The engine's options that tarvel-ctl sets through the control's
// properties, by the name "Group.Property" (without regard to case): the
// attachment, best-practice, retention, logging and mailer options.
#pragma once

#include <string>
#include <vector>

#include "Atl.h"
#include "QnTarvLib.h"

namespace qn::ctl {

class OptionTable {
 public:
  // Sets one option from "NAME=VALUE" through a fresh chain of proxies.
  // An unknown name or a value of the wrong kind raises
  // std::invalid_argument (a usage error); a refused call a CtlFailure.
  static void Set(ITarvelControl* control, const std::string& assignment);

  // Raises std::invalid_argument as Set does, without calling the service.
  static void Validate(const std::string& assignment);

  // Every name with the kind of value it takes, for the usage text.
  static std::vector<std::string> Names();
};

}  // namespace qn::ctl

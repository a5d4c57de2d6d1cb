// A failure of an administration step: the Windows or MAPI code that says
// why and a text for the person at the command line.
#pragma once

#include "Error.h"

namespace qn::store::admin {

class AdminError : public qn::Error {
 public:
  using qn::Error::Error;
};

}  // namespace qn::store::admin

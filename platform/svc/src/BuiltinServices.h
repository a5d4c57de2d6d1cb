// The services of the system that are always running where the system
// depends on them: "RPCSS", "SamSS", and "MSExchangeIS" exactly when this
// computer is a server of the machine root's Exchange organisation. They
// have no record and no process here and accept no control.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceRecord.h"

namespace qn::svc {

// The built-in service of that name (compared without case) present now.
// Whether the Exchange store's is present is the organisation store's answer:
// a qn::Error (ERROR_MOD_NOT_FOUND) when that store is not loaded.
std::optional<ServiceRecord> BuiltinService(std::u16string_view name);
std::vector<std::u16string> BuiltinServiceNames();

}  // namespace qn::svc

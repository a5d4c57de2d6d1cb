// The range of each number among the options: what tarvel-ctl's `option`
// takes and what a load of the saved configuration accepts, so that a value
// refused when it is set is refused as well when it was written into the
// registry by other means. The ranges are those of the configuration
// program's fields: its four-digit day and size fields, the compression
// level's slider, the log's three-digit retention that refuses 0, the mailer's
// time-out slider, a port, and the three authentication methods.
#pragma once

#include "QnTarvelLib.h"

namespace qn::service {

struct OptionRange {
  long long low;
  long long high;

  constexpr bool Holds(long long value) const { return value >= low && value <= high; }
};

constexpr OptionRange kDayCountRange{0, 9999};
constexpr OptionRange kKilobyteRange{0, 9999};
constexpr OptionRange kCompressionLevelRange{1, 9};
constexpr OptionRange kLogRetentionRange{1, 999};
constexpr OptionRange kMailerPortRange{1, 65535};
constexpr OptionRange kMailerTimeoutRange{10, 300};
constexpr OptionRange kAuthenticationMethodRange{NoAuth, CredAuth};

}  // namespace qn::service

// A date-time value of the engine: an OLE automation DATE (days since
// 30 December 1899, the fraction the time of day) with a status. Dates that
// the engine compares with an age cut-off are UTC.
#pragma once

#include "OleTypes.h"

struct DateTimeValue {
  enum class Status { Valid, Invalid, Null };

  DATE date = 0.0;
  Status state = Status::Valid;

  static DateTimeValue FromDate(DATE date) { return DateTimeValue{date, Status::Valid}; }
  static DateTimeValue MakeInvalid() { return DateTimeValue{0.0, Status::Invalid}; }

  bool IsValid() const { return state == Status::Valid; }
  // Earlier/later need both values valid; otherwise neither holds.
  bool IsLaterThan(const DateTimeValue& other) const { return IsValid() && other.IsValid() && date > other.date; }
  bool IsEarlierThan(const DateTimeValue& other) const { return IsValid() && other.IsValid() && date < other.date; }
};

// The log of a pass: which file it is, whether it can be written, and the
// rows the pass's log gets about itself. In analysis mode it is
// "Analysis.txt" of the log folder, which a client's logger writes (the
// service account must be able to write it), else the daily log, whose folder
// is made when it is missing. Whether it can be written is checked when the
// pass starts and again at its end; a log that cannot be is an error of the
// pass, with its row, its count and an event-log line.
#pragma once

#include <string>

#include "Atl.h"
#include "CTarvelEngineObjects.h"
#include "CTarvelPassRecord.h"
#include "CTarvelSettingsStore.h"
#include "QnTarvLib.h"

class CTarvelPassLog {
 public:
  // The roles belong to the control, which outlives this object; the control
  // is what the pass's rows go through.
  CTarvelPassLog(ITarvelControl& control, CTarvelSettingsStore& settings, CTarvelEngineObjects& objects,
                 CTarvelPassRecord& pass);
  CTarvelPassLog(const CTarvelPassLog&) = delete;
  CTarvelPassLog& operator=(const CTarvelPassLog&) = delete;

  // At a pass's start, once it is recorded.
  void Begin() noexcept;
  // At its end (`cut`: a stop cut the pass short, which a one-off pass's log
  // then says).
  void End(bool cut) noexcept;

 private:
  // The error row, the error count and the event-log line of a log that
  // cannot be written.
  void ReportUnwritten(const std::u16string& file, HRESULT hr) noexcept;

  // Set at construction: read without a lock. The roles guard themselves.
  ITarvelControl& m_control;
  CTarvelSettingsStore& m_settings;
  CTarvelEngineObjects& m_objects;
  CTarvelPassRecord& m_pass;
};

// The log of a pass: which file it is, whether it was written, and the rows
// the pass's log gets about itself. In analysis mode it is the file of the
// logger that a client had the service make and started on the analysis
// manager ("Analysis.txt" of the log folder), else the daily log, whose folder
// is made when it is missing. What its writer achieved is asked when the pass
// starts, again at its end and, for the analysis log, once it is written out
// at the switch-off; a log that was not written is an error of the pass, with
// its row, its count and an event-log line.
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
  // At the switch-off, after the pass's last rows: the analysis log's writer,
  // if still started, is stopped and so writes out what it holds, however
  // the pass ended (its client may be gone, or the service about to stop).
  void Finish() noexcept;

 private:
  // What the pass's writer achieved, asked again.
  void Recheck() noexcept;
  // Puts the log's result on the pass's record, and reports it when it is a
  // failure.
  void Record(ITransactionLogger* logger, const std::u16string& file, HRESULT result) noexcept;
  // The error row, the error count and the event-log line of a log that
  // cannot be written.
  void ReportUnwritten(const std::u16string& file, HRESULT hr) noexcept;

  // Set at construction: read without a lock. The roles guard themselves.
  ITarvelControl& m_control;
  CTarvelSettingsStore& m_settings;
  CTarvelEngineObjects& m_objects;
  CTarvelPassRecord& m_pass;
};

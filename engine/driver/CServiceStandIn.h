// Plays the service's control object for the main job and the benchmarks:
// creates the engine's shared objects by CLSID and wires them as the control
// does (one attachment processor, one housekeeping processor, a transaction
// manager and a statistics object for each mode), and runs passes over a work
// list on worker threads, each worker with a mailbox processor of its own
// and the stand-in's host answering the engine's questions.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "Atl.h"
#include "CDriverHost.h"
#include "CWorkList.h"
#include "Error.h"
#include "LedgerlineLib.h"
#include "QnTarvelLib.h"
#include "RunFigures.h"

class CProgressReporter;

class CServiceStandIn {
 public:
  // Counters of one mode's statistics object.
  using Figures = qn::RunFigures;

  // Creates and wires the engine's objects; the deliverables must be
  // registered in the machine root. Throws qn::Error.
  CServiceStandIn();
  ~CServiceStandIn();
  CServiceStandIn(const CServiceStandIn&) = delete;
  CServiceStandIn& operator=(const CServiceStandIn&) = delete;

  // Lowers every age option (days) above `days` to it; other options keep
  // their values.
  void LowerAges(LONG days);
  // Starts the product log of each mode in the Windows folder `folder`
  // (with its trailing backslash): MainJob.txt and Analysis.txt.
  void StartLoggers(const std::u16string& folder);
  // Ends the loggers' observation, which writes what is still queued.
  void StopLoggers();
  // A completed step of the host's own in the product log (not the analysis log).
  void Record(const std::u16string& title);
  // Defragments the stores of this computer as the configuration program
  // offers after processing, its progress going to the product log; false
  // when it reported a problem. The loggers must be started.
  bool DefragmentStores();
  std::filesystem::path LogFile() const { return m_logFile; }
  std::filesystem::path AnalysisLogFile() const { return m_analysisLogFile; }

  // One pass over the work list (rewound first) in the given mode, on
  // `workers` threads, logging on with `profile`. Entering analysis mode
  // clears the analysis statistics and transactions, as the service does.
  // Answers the number of items that failed; failures go to the reporter.
  size_t RunPass(bool analysis, CWorkList& work, int workers, const std::u16string& profile,
                 CProgressReporter* reporter);

  Figures Read(bool analysis) const;
  // The shared processors, whose options a caller may change before a pass.
  ITVAttachmentProcessor* AttachmentProcessor() const { return m_attachments; }
  ITVBestPractises* Housekeeping() const { return m_housekeeping; }
  ITVStatistics* Statistics(bool analysis) const { return analysis ? m_analysisStatistics : m_statistics; }
  size_t FoldersAsked() const { return m_host->FoldersAsked(); }

  // "0x80070002 (The system cannot find the file specified.)".
  static std::string Describe(HRESULT hr);

 private:
  void Worker(bool analysis, CWorkList& work, const std::u16string& profile, CProgressReporter* reporter,
              std::atomic<size_t>& failed);

  CComPtr<CComObject<CDriverHost>> m_host;
  CComPtr<IQnTransactionManager2> m_manager;
  CComPtr<IQnTransactionManager2> m_analysisManager;
  CComPtr<ITransactionLogger> m_logger;
  CComPtr<ITransactionLogger> m_analysisLogger;
  CComPtr<ITVStatistics> m_statistics;
  CComPtr<ITVStatistics> m_analysisStatistics;
  CComPtr<ITVAttachmentProcessor> m_attachments;
  CComPtr<ITVBestPractises> m_housekeeping;
  std::filesystem::path m_logFile;
  std::filesystem::path m_analysisLogFile;
};

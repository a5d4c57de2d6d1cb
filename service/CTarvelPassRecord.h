// The last switch-on's pass as ITarvelPassState reports it: its state, its
// number since the service started, when it ended and its log.
#pragma once

#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "LedgerlineLib.h"
#include "QnTarvLib.h"
#include "ThreadSafety.h"

class CTarvelPassRecord {
 public:
  // A switch-on's pass runs: the next number, no end yet, no log yet.
  void Begin();
  // The pass's end, recorded once, before Complete goes out: complete, or
  // switched off when a stop cut the workers short.
  void End(bool cut);
  // A pass whose workers could not all start did not complete, even if those
  // that ran ended by themselves. Either end lets go of the log's writer: its
  // file is its client's (or the engine's) from then on.
  void Abandon();

  PassState State();
  ULONG Number();
  DATE Ended();

  // The pass's log, its file and whether it has been written; its writer
  // (the daily log's logger, or the analysis log's), if any, is held until
  // the pass ends.
  void SetLog(ITransactionLogger* logger, std::u16string file, HRESULT result);
  CComPtr<ITransactionLogger> Logger();
  std::u16string LogFile();
  HRESULT LogResult();

 private:
  CMTLock m_lock;
  PassState m_state QN_GUARDED_BY(m_lock) = PassIdle;
  ULONG m_number QN_GUARDED_BY(m_lock) = 0;
  DATE m_ended QN_GUARDED_BY(m_lock) = 0;
  CComPtr<ITransactionLogger> m_logger QN_GUARDED_BY(m_lock);
  std::u16string m_logFile QN_GUARDED_BY(m_lock);
  HRESULT m_logResult QN_GUARDED_BY(m_lock) = S_FALSE;
};

// The last switch-on's pass as ITarvelPassState reports it: its state, its
// number since the service started and when it ended.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "QnTarvLib.h"
#include "ThreadSafety.h"

class CTarvelPassRecord {
 public:
  // A switch-on's pass runs: the next number, no end yet.
  void Begin();
  // The pass's end, recorded once, before Complete goes out: complete, or
  // switched off when a stop cut the workers short.
  void End(bool cut);
  // A pass whose workers could not all start did not complete, even if those
  // that ran ended by themselves.
  void Abandon();

  PassState State();
  ULONG Number();
  DATE Ended();

 private:
  CMTLock m_lock;
  PassState m_state QN_GUARDED_BY(m_lock) = PassIdle;
  ULONG m_number QN_GUARDED_BY(m_lock) = 0;
  DATE m_ended QN_GUARDED_BY(m_lock) = 0;
};

#include "CTarvelPassRecord.h"

#include "CMTLockScope.h"
#include "Win32.h"

void CTarvelPassRecord::Begin() {
  CMTLockScope scope(m_lock);
  m_state = PassRunning;
  ++m_number;
  m_ended = 0;
}

void CTarvelPassRecord::End(bool cut) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  DATE ended = 0;
  SystemTimeToVariantTime(&now, &ended);
  CMTLockScope scope(m_lock);
  if (m_state != PassRunning) return;
  m_state = cut ? PassSwitchedOff : PassComplete;
  m_ended = ended;
}

void CTarvelPassRecord::Abandon() {
  CMTLockScope scope(m_lock);
  m_state = PassSwitchedOff;
}

PassState CTarvelPassRecord::State() {
  CMTLockScope scope(m_lock);
  return m_state;
}

ULONG CTarvelPassRecord::Number() {
  CMTLockScope scope(m_lock);
  return m_number;
}

DATE CTarvelPassRecord::Ended() {
  CMTLockScope scope(m_lock);
  return m_ended;
}

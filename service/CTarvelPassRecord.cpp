#include "CTarvelPassRecord.h"

#include "CMTLockScope.h"
#include "Win32.h"

// A logger the record lets go is released after the lock (its local is made
// before the scope): a release may stop it and write its file.

void CTarvelPassRecord::Begin() {
  CComPtr<ITransactionLogger> previous;
  CMTLockScope scope(m_lock);
  m_state = PassRunning;
  ++m_number;
  m_ended = 0;
  previous.Attach(m_logger.Detach());
  m_logFile.clear();
  m_logResult = S_FALSE;
}

void CTarvelPassRecord::End(bool cut) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  DATE ended = 0;
  SystemTimeToVariantTime(&now, &ended);
  CComPtr<ITransactionLogger> logger;
  CMTLockScope scope(m_lock);
  if (m_state != PassRunning) return;
  m_state = cut ? PassSwitchedOff : PassComplete;
  m_ended = ended;
  // The client that started the pass's log stops it.
  logger.Attach(m_logger.Detach());
}

void CTarvelPassRecord::Abandon() {
  CComPtr<ITransactionLogger> logger;
  CMTLockScope scope(m_lock);
  m_state = PassSwitchedOff;
  logger.Attach(m_logger.Detach());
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

void CTarvelPassRecord::SetLog(ITransactionLogger* logger, std::u16string file, HRESULT result) {
  CComPtr<ITransactionLogger> held(logger);
  CMTLockScope scope(m_lock);
  ITransactionLogger* earlier = m_logger.Detach();
  m_logger.Attach(held.Detach());
  held.Attach(earlier);
  m_logFile = std::move(file);
  m_logResult = result;
}

CComPtr<ITransactionLogger> CTarvelPassRecord::Logger() {
  CMTLockScope scope(m_lock);
  return m_logger;
}

std::u16string CTarvelPassRecord::LogFile() {
  CMTLockScope scope(m_lock);
  return m_logFile;
}

HRESULT CTarvelPassRecord::LogResult() {
  CMTLockScope scope(m_lock);
  return m_logResult;
}

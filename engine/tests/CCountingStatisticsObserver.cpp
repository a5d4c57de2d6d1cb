/*
 * Counts change notifications and lets another thread wait for one: put_Changed raises m_calls,
 * signals m_called and returns m_answer, while WaitForCall blocks on that event.
 */
#include "CCountingStatisticsObserver.h"

// Auto-reset: a successful wait uses up the signal, and several calls before a wait leave only
// one.
CCountingStatisticsObserver::CCountingStatisticsObserver() : m_called(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CCountingStatisticsObserver::~CCountingStatisticsObserver() { CloseHandle(m_called); }

CComPtr<CComObject<CCountingStatisticsObserver>> CCountingStatisticsObserver::Create() {
  CComObject<CCountingStatisticsObserver>* raw = nullptr;
  if (FAILED(CComObject<CCountingStatisticsObserver>::CreateInstance(&raw))) return {};
  return CComPtr<CComObject<CCountingStatisticsObserver>>(raw);
}

STDMETHODIMP CCountingStatisticsObserver::put_Changed(VARIANT_BOOL newVal) {
  if (newVal != VARIANT_TRUE) return E_INVALIDARG;
  ++m_calls;
  SetEvent(m_called);
  return m_answer.load();
}

bool CCountingStatisticsObserver::WaitForCall(DWORD milliseconds) {
  return WaitForSingleObject(m_called, milliseconds) == WAIT_OBJECT_0;
}

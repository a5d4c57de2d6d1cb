/*
 * Appends each notification to a list under the mutex and wakes the waiting test, which then
 * compares the list's order.
 */
#include "CNotificationRecorder.h"

#include <algorithm>
#include <thread>

CComPtr<CComObject<CNotificationRecorder>> CNotificationRecorder::Make(ITarvelControl* control) {
  CComObject<CNotificationRecorder>* object = nullptr;
  CComObject<CNotificationRecorder>::CreateInstance(&object);
  object->m_control = control;
  return CComPtr<CComObject<CNotificationRecorder>>(object);
}

STDMETHODIMP CNotificationRecorder::put_Active(VARIANT_BOOL value) {
  VARIANT_BOOL read = VARIANT_FALSE;
  // The join holds the notification open until get_Active has returned on the other thread, so the
  // event is recorded only after that read.
  std::thread([&] { m_control->get_Active(&read); }).join();
  return Record(value == VARIANT_TRUE ? "on" : "off");
}

std::vector<std::string> CNotificationRecorder::Events() {
  std::lock_guard lock(m_mutex);
  return m_events;
}

void CNotificationRecorder::WaitForCompletes(int count) {
  std::unique_lock lock(m_mutex);
  // The count covers the recorder's whole life, so a second activation waits for 2, not 1. There
  // is no time limit.
  m_changed.wait(lock, [&] { return std::count(m_events.begin(), m_events.end(), "complete") >= count; });
}

HRESULT CNotificationRecorder::Record(const char* event) {
  {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(event);
  }
  m_changed.notify_all();
  return S_OK;
}

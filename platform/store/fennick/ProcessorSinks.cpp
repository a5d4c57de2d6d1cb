/*
 * Keeps the sinks and extra columns of a processor and reports a walk to those sinks. Advise and
 * Unadvise edit the shared map under m_lock; a Walk copies it once, calls OnStart from its
 * constructor, passes on items and errors, and must be ended with Finish, which tells the sinks
 * and yields the result.
 */
#include "ProcessorSinks.h"

#include "MapiCode.h"
#include "MapiDefs.h"

namespace qn::fennick {

HRESULT ProcessorSinks::Advise(IExchangeProcessorAdvise* sink, ULONG* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  qn::MutexScope lock(m_lock);
  *cookie = m_nextCookie++;
  m_sinks.emplace(*cookie, sink);
  return S_OK;
}

HRESULT ProcessorSinks::Unadvise(ULONG cookie) {
  CComPtr<IExchangeProcessorAdvise> gone;  // released after the lock
  qn::MutexScope lock(m_lock);
  auto it = m_sinks.find(cookie);
  if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
  // Taken out of the map first, because the last Release may run the sink's own code, which must
  // not happen under m_lock.
  gone = std::move(it->second);
  m_sinks.erase(it);
  return S_OK;
}

HRESULT ProcessorSinks::AddColumn(ULONG tag) {
  // A column needs both a real property id and a definite type; duplicates are not filtered out.
  if (PROP_ID(tag) == PROP_ID_NULL || PROP_TYPE(tag) == PT_UNSPECIFIED) return MAPI_E_INVALID_PARAMETER;
  qn::MutexScope lock(m_lock);
  m_columns.push_back(tag);
  return S_OK;
}

std::vector<ULONG> ProcessorSinks::Columns() const {
  qn::MutexScope lock(m_lock);
  return m_columns;
}

ProcessorSinks::Walk::Walk(const ProcessorSinks& sinks) {
  {
    qn::MutexScope lock(sinks.m_lock);
    // The copies hold references, so a sink unadvised during the walk stays alive and is told
    // until its end.
    for (const auto& [cookie, sink] : sinks.m_sinks) m_sinks.emplace_back(cookie, sink);
  }
  for (auto& [cookie, sink] : m_sinks) sink->OnStart(cookie);
}

// What a sink answers is its own affair: one sink's failure neither stops
// the walk nor keeps the others from being told.
void ProcessorSinks::Walk::Item(IUnknown* item) {
  for (auto& [cookie, sink] : m_sinks) sink->OnItem(cookie, item);
}

void ProcessorSinks::Walk::ItemError(HRESULT hr, const std::u16string& detail) {
  // Only the first failure is kept; later ones reach the sinks but do not change what Finish
  // answers.
  if (SUCCEEDED(m_firstError)) m_firstError = hr;
  for (auto& [cookie, sink] : m_sinks) sink->OnItemError(cookie, hr, detail.c_str());
}

void ProcessorSinks::Walk::Error(HRESULT hr, const std::u16string& detail) {
  if (SUCCEEDED(m_firstError)) m_firstError = hr;
  for (auto& [cookie, sink] : m_sinks) sink->OnError(cookie, hr, detail.c_str());
}

HRESULT ProcessorSinks::Walk::Finish() {
  for (auto& [cookie, sink] : m_sinks) sink->OnFinish(cookie);
  if (SUCCEEDED(m_firstError)) return S_OK;
  return m_sinks.empty() ? m_firstError : S_FALSE;
}

}  // namespace qn::fennick

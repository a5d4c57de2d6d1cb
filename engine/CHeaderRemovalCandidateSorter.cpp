/*
 * Sorts a contents table on submit time alone, ascending; messages with equal times have no
 * further key to order them.
 */
#include "CHeaderRemovalCandidateSorter.h"

#include "MessageListCallbacks.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_HeaderRemovalCandidateSorter, CHeaderRemovalCandidateSorter)

STDMETHODIMP CHeaderRemovalCandidateSorter::Sort(IUnknown* table) {
  return qn::ComGuard([&] { return SortContentsTable(table, {{PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}}); });
}

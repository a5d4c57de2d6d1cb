/*
 * Registers the sorter class and implements its one method as a single-key call to the shared
 * SortContentsTable helper.
 */
#include "CTVSentDateSorter.h"

#include "MessageListCallbacks.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_TVSentDateSorter, CTVSentDateSorter)

STDMETHODIMP CTVSentDateSorter::Sort(IUnknown* table) {
  return qn::ComGuard([&] { return SortContentsTable(table, {{PR_CLIENT_SUBMIT_TIME, TABLE_SORT_ASCEND}}); });
}

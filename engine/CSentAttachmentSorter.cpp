/*
 * Sorts a contents table on a single key, the submit time, with the latest at the top.
 */
#include "CSentAttachmentSorter.h"

#include "MessageListCallbacks.h"

using namespace qn::engine;

OBJECT_ENTRY_AUTO(CLSID_SentAttachmentSorter, CSentAttachmentSorter)

STDMETHODIMP CSentAttachmentSorter::Sort(IUnknown* table) {
  return qn::ComGuard([&] { return SortContentsTable(table, {{PR_CLIENT_SUBMIT_TIME, TABLE_SORT_DESCEND}}); });
}

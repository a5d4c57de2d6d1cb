// What the restrictors and sorters share: reaching the contents table they
// are handed, applying a sort order, dates as MAPI FILETIMEs and the store's
// named-property tags.
#pragma once

#include <initializer_list>

#include "Atl.h"
#include "Fennick.h"
#include "Mapi.h"

namespace qn::engine {

// The IMAPITable of a callback's argument. An argument without one answers
// E_POINTER (so does E_NOINTERFACE); any other failure of the query its code.
HRESULT QueryContentsTable(IUnknown* table, IMAPITable** ppTable);

// Sorts the table on the keys in the order given (no categories), TBL_BATCH.
// S_OK, or the failure of SortTable.
HRESULT SortContentsTable(IUnknown* table, std::initializer_list<SSortOrder> keys);

// A UTC DATE as the FILETIME of a PT_SYSTIME value, at whole seconds, without
// time-zone conversion. A DATE the platform cannot convert raises E_INVALIDARG.
FILETIME DateToUtcFileTime(DATE date);

// The tag that getter of the store's named-property object answers; a null
// store raises E_POINTER, a failing call its code.
ULONG ReadStoreTag(IFennickMailStore* store, HRESULT (STDMETHODCALLTYPE IFennickNamedProperties::*getter)(ULONG*));

}  // namespace qn::engine

// Reads of mail objects and transaction properties that the Internet-header
// and HTML-formatting passes share. Each raises a failing call as a COM error.
#pragma once

#include <string>

#include "Atl.h"
#include "DateTimeValue.h"
#include "EngineRoutines.h"
#include "Fennick.h"
#include "LedgerlineLib.h"
#include "TransactionSteps.h"

namespace qn::engine::removal {

// The property's size in the message; 0 when the message lacks it.
inline LONG PropertySize(IFennickMailMessage* pMessage, ULONG tag) {
  LONG size = 0;
  qn::Check(pMessage->GetPropertySize(tag, &size));
  return size;
}

// The message's size as the store last saved it; a negative answer is no size.
inline ULONG MessageSize(IFennickMailMessage* pMessage) {
  LONG size = 0;
  qn::Check(pMessage->get_Size(&size));
  return size > 0 ? static_cast<ULONG>(size) : 0;
}

inline CComVariant GetTransactionProperty(IQnTransaction2* pTransaction, const char16_t* name) {
  CComVariant value;
  qn::Check(pTransaction->get_Property(MakeBstr(name), &value));
  return value;
}

inline void SetTransactionProperty(IQnTransaction2* pTransaction, const char16_t* name, const VARIANT& value) {
  qn::Check(pTransaction->put_Property(MakeBstr(name), value));
}

// A fetched element as interface I; an element without it raises.
template <class I>
CComPtr<I> ElementAs(const VARIANT& element) {
  IUnknown* unknown = ElementUnknown(element);
  if (!unknown) AtlThrow(E_POINTER);
  CComPtr<I> item;
  qn::Check(unknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&item)));
  if (!item) AtlThrow(E_POINTER);
  return item;
}

// Where a message of a removal pass's list (sorted oldest first) stands
// against the pass's cut-off, aged by its submit time or, lacking one, its
// delivery time. isBeforeFolderCutoff(date) tells whether the rule of the
// message's folder leaves it alone.
enum class RemovalAge {
  PastCandidates,  // later than the cut-off: so is every later row
  LeftAlone,       // no date to age it by, or before its folder's own cut-off
  Due,
};

template <class IsBeforeFolderCutoff>
RemovalAge RemovalAgeOf(IFennickMailMessage* pMessage, const DateTimeValue& cutoff,
                        IsBeforeFolderCutoff&& isBeforeFolderCutoff) {
  DATE submitTime = 0.0;
  qn::Check(pMessage->get_SubmitTime(&submitTime));
  DateTimeValue date = DateTimeValue::FromDate(submitTime);
  if (date.IsLaterThan(cutoff)) return RemovalAge::PastCandidates;
  DATE deliveryTime = 0.0;
  qn::Check(pMessage->get_DeliveryTime(&deliveryTime));
  if (!ResolveItemDate(date, DateTimeValue::FromDate(deliveryTime), cutoff)) return RemovalAge::LeftAlone;
  if (isBeforeFolderCutoff(date)) return RemovalAge::LeftAlone;
  return RemovalAge::Due;
}

}  // namespace qn::engine::removal

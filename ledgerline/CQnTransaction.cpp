/*
 * Holds one transaction's id, time, texts, status and properties, and tells its observers when the
 * status is set. FinalConstruct fixes id and time before a client can use the object. After that,
 * texts and status are guarded by ObjectLock and the property map by PropertyLock, so work on one
 * does not wait for the other. put_Status stores the value first and then calls a snapshot of the
 * observers with no lock of its own held.
 */
#include "CQnTransaction.h"

#include <atomic>

#include "CMTLockScope.h"
#include "OleAuto.h"
#include "Win32.h"

namespace {

// Ids of every transaction of the process, in creation order, whatever
// manager or client creates it; and the connection ids of Observe for all
// transactions together. Both hand out 1 first.
std::atomic<ULONG> NextTransactionId{0};
std::atomic<ULONG> NextTransactionObserverId{0};

// Texts end at their first NUL: "ab", NUL, "cd" is stored as "ab". Property keys go through KeyOf
// instead, which keeps the full length.
std::u16string UpToFirstNul(BSTR text) {
  if (!text) return {};
  std::u16string value(text, SysStringLen(text));
  value.resize(std::char_traits<char16_t>::length(value.c_str()));
  return value;
}

std::u16string KeyOf(BSTR key) { return key ? std::u16string(key, SysStringLen(key)) : std::u16string(); }

}  // namespace

// Reads 0 until the first transaction exists. Another thread may create one at any moment, so the
// number can be out of date on return.
ULONG CQnTransaction::LastIdGiven() { return NextTransactionId.load(); }

HRESULT CQnTransaction::FinalConstruct() {
  // The atomic increment gives two transactions created at the same moment different ids.
  Id = ++NextTransactionId;
  SYSTEMTIME now{};
  GetSystemTime(&now);
  DATE date = 0;
  // Milliseconds are left out of the comparison, since VariantTimeToSystemTime returns whole
  // seconds. If the first conversion fails, the second is skipped and Time stays at date 0.
  SYSTEMTIME back{};
  // A time that does not convert back to the same second is kept but marked.
  m_timeValid = SystemTimeToVariantTime(&now, &date) && VariantTimeToSystemTime(date, &back) &&
                back.wYear == now.wYear && back.wMonth == now.wMonth && back.wDay == now.wDay &&
                back.wHour == now.wHour && back.wMinute == now.wMinute && back.wSecond == now.wSecond;
  Time = date;
  return S_OK;
}

void CQnTransaction::FinalRelease() {
  Observers.Clear();
  std::map<std::u16string, CComVariant> properties;
  {
    // Only the swap happens under the lock. The values are destroyed when the local map goes out
    // of scope, because releasing an interface held in a property may run outside code.
    CMTLockScope lock(PropertyLock);
    properties.swap(Properties);
  }
}

// The copy is made under the lock, so a concurrent put cannot change the text halfway through. The
// caller owns the BSTR; an empty text comes back as an empty BSTR, not as null.
HRESULT CQnTransaction::GetText(const std::u16string& field, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ObjectLock);
  *pVal = SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
  return *pVal ? S_OK : E_UNEXPECTED;
}

void CQnTransaction::PutText(std::u16string& field, BSTR newVal) {
  std::u16string value = UpToFirstNul(newVal);
  CMTLockScope lock(ObjectLock);
  // The new text was built before the lock was taken, and the old one is freed after it is
  // released, as value was declared before lock. Only the swap is guarded.
  field.swap(value);
}

STDMETHODIMP CQnTransaction::get_Id(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = Id;
  return S_OK;
}

STDMETHODIMP CQnTransaction::get_Text(BSTR* pVal) { return GetText(Text, pVal); }

STDMETHODIMP CQnTransaction::put_Text(BSTR newVal) {
  return qn::ComGuard([&] {
    PutText(Text, newVal);
    return S_OK;
  });
}

STDMETHODIMP CQnTransaction::get_Title(BSTR* pVal) { return GetText(Title, pVal); }

STDMETHODIMP CQnTransaction::put_Title(BSTR newVal) {
  return qn::ComGuard([&] {
    PutText(Title, newVal);
    return S_OK;
  });
}

STDMETHODIMP CQnTransaction::get_Status(TransactionStatus* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ObjectLock);
  *pVal = static_cast<TransactionStatus>(Status);
  return S_OK;
}

STDMETHODIMP CQnTransaction::put_Status(TransactionStatus newVal) {
  return qn::ComGuard([&] {
    {
      CMTLockScope lock(ObjectLock);
      Status = newVal;
    }
    // Called outside the lock: an observer may read the transaction back.
    for (const CComPtr<IQnTransactionObserver>& observer : Observers.Snapshot()) {
      // The first null or failing observer ends the round: those after it are not called, and the
      // caller gets the failure although the new status is already stored.
      if (!observer) return E_POINTER;
      HRESULT hr = observer->put_Modified(static_cast<IQnTransaction*>(this));
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

STDMETHODIMP CQnTransaction::get_Time(DATE* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ObjectLock);
  *pVal = Time;
  return S_OK;
}

STDMETHODIMP CQnTransaction::Observe(IQnTransactionObserver* pObserver, ULONG* pulConnection) {
  return qn::ComGuard([&] { return Observers.Observe(pObserver, pulConnection, NextTransactionObserverId); });
}

STDMETHODIMP CQnTransaction::Unobserve(ULONG ulConnection) {
  return qn::ComGuard([&] { return Observers.Unobserve(ulConnection); });
}

// Drops the observers only; texts, status and properties can still be read and set.
STDMETHODIMP CQnTransaction::Close() {
  return qn::ComGuard([&] { Observers.Clear(); });
}

STDMETHODIMP CQnTransaction::get_Property(BSTR bszKey, VARIANT* pVal) {
  if (!pVal) return E_POINTER;
  return qn::ComGuard([&] {
    // A null key and an empty one name the same entry.
    std::u16string key = KeyOf(bszKey);
    CMTLockScope lock(PropertyLock);
    // A key that was never set is entered empty, and reads empty.
    CComVariant& value = Properties[key];
    // The caller's VARIANT may be uninitialised, and VariantCopy clears its destination first, so
    // it has to be made a valid empty one.
    VariantInit(pVal);
    return VariantCopy(pVal, &value);
  });
}

STDMETHODIMP CQnTransaction::put_Property(BSTR bszKey, VARIANT newVal) {
  return qn::ComGuard([&] {
    std::u16string key = KeyOf(bszKey);
    CComVariant copy;
    // Copying before the lock is taken means that a failed copy leaves the old value in place and
    // the map without a new key.
    HRESULT hr = VariantCopy(&copy, &newVal);
    if (FAILED(hr)) return hr;
    CMTLockScope lock(PropertyLock);
    // Attach frees the old value and takes over the contents of copy, leaving copy empty, so
    // nothing is duplicated or freed twice.
    Properties[key].Attach(&copy);
    return S_OK;
  });
}

OBJECT_ENTRY_AUTO(CLSID_QnTransaction, CQnTransaction)

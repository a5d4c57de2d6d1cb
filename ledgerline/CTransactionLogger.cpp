#include "CTransactionLogger.h"

#include <algorithm>
#include <iterator>

#include "CMTLockScope.h"
#include "OleAuto.h"
#include "Win32.h"

namespace {

std::u16string UpToFirstNul(BSTR text) {
  if (!text) return {};
  std::u16string value(text, SysStringLen(text));
  value.resize(std::char_traits<char16_t>::length(value.c_str()));
  return value;
}

HRESULT ToBstr(const std::u16string& text, BSTR* pVal) {
  *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pVal ? S_OK : E_UNEXPECTED;
}

// `use` with the transaction's id, under ComGuard: E_POINTER for no
// transaction, the failure of get_Id as it is.
template <class Use>
HRESULT WithTransactionId(IQnTransaction* pTransaction, Use use) {
  return qn::ComGuard([&] {
    if (!pTransaction) return E_POINTER;
    ULONG id = 0;
    const HRESULT hr = pTransaction->get_Id(&id);
    if (FAILED(hr)) return hr;
    return use(id);
  });
}

}  // namespace

HRESULT CTransactionLogger::FinalConstruct() { return S_OK; }

void CTransactionLogger::FinalRelease() {
  // Writes out whatever is held; nothing on the way out is reported.
  put_Started(VARIANT_FALSE);
  // Also when the manager refused to let go (it was closed meanwhile): what
  // is held would otherwise be lost with the logger.
  qn::ComGuard([&] {
    CMTLockScope lock(ObjectLock);
    return WriteFirst(kAll);
  });
  CMTLockScope lock(ObjectLock);
  CloseFile();
}

CTransactionLogger::~CTransactionLogger() {
  HANDLE file = File.exchange(nullptr);
  if (file) CloseHandle(file);
}

// --- the file --------------------------------------------------------------

void CTransactionLogger::OpenFile() {
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(FileName.c_str()), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    m_writeResult = HRESULT_FROM_WIN32(GetLastError());
    return;
  }
  SetFilePointer(file, 0, nullptr, FILE_END);
  File = file;
  m_writeResult = S_OK;
}

void CTransactionLogger::CloseFile() {
  HANDLE file = File.exchange(nullptr);
  if (!file) return;
  FlushFileBuffers(file);
  CloseHandle(file);
}

HRESULT CTransactionLogger::WriteText(const char16_t* text, size_t length) {
  if (!length) return S_OK;
  CMTLockScope lock(ObjectLock);
  const DWORD bytes = static_cast<DWORD>(length * sizeof(char16_t));
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD written = 0;
    HANDLE file = File;
    if (WriteFile(file, text, bytes, &written, nullptr)) return S_OK;
    const DWORD error = GetLastError();
    if (attempt || error == ERROR_SUCCESS) {
      if (SUCCEEDED(m_writeResult)) m_writeResult = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
      break;
    }
    // One retry on a freshly opened file (it may have been moved or closed);
    // an entry lost before stays counted.
    const HRESULT lost = m_writeResult;
    CComBSTR name;
    HRESULT hr = get_FileName(&name);
    if (SUCCEEDED(hr)) hr = put_FileName(name);
    if (FAILED(lost)) m_writeResult = lost;
    if (FAILED(hr)) return hr;
  }
  // Entries that cannot reach the file are lost; the work goes on.
  return S_OK;
}

// --- ITransactionLogger ----------------------------------------------------

STDMETHODIMP CTransactionLogger::get_TransactionManager(IQnTransactionManager2** pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ObjectLock);
  *pVal = TransactionManager;
  if (*pVal) (*pVal)->AddRef();
  return S_OK;
}

STDMETHODIMP CTransactionLogger::put_TransactionManager(IQnTransactionManager2* newVal) {
  CMTLockScope start(m_startLock);
  {
    CMTLockScope lock(ConnectionLock);
    if (Connection != kNotStarted) return E_NOTIMPL;
  }
  CComPtr<IQnTransactionManager2> previous;
  {
    CMTLockScope lock(ObjectLock);
    if (TransactionManager == newVal) return S_OK;
    previous = TransactionManager;
    TransactionManager = newVal;
  }
  return S_OK;
}

STDMETHODIMP CTransactionLogger::get_FileName(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  return qn::ComGuard([&] {
    CMTLockScope lock(ObjectLock);
    return ToBstr(FileName, pVal);
  });
}

STDMETHODIMP CTransactionLogger::put_FileName(BSTR newVal) {
  return qn::ComGuard([&] {
    std::u16string name = UpToFirstNul(newVal);
    CMTLockScope lock(ObjectLock);
    CloseFile();
    FileName.swap(name);
    // A file that cannot be opened is not reported: its entries are lost.
    OpenFile();
    return S_OK;
  });
}

STDMETHODIMP CTransactionLogger::get_Started(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ConnectionLock);
  *pVal = Connection != kNotStarted ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CTransactionLogger::put_Started(VARIANT_BOOL newVal) {
  return qn::ComGuard([&] {
    const bool on = newVal == VARIANT_TRUE;
    CMTLockScope start(m_startLock);
    ULONG connection = kNotStarted;
    {
      CMTLockScope lock(ConnectionLock);
      connection = Connection;
    }
    if (on == (connection != kNotStarted)) return S_OK;
    CComPtr<IQnTransactionManager2> manager;
    {
      CMTLockScope lock(ObjectLock);
      manager = TransactionManager;
    }
    if (!manager) return E_NOTIMPL;

    // No lock of the logger is held across the manager's calls: Unobserve
    // delivers what is queued, calling back into the logger on this thread.
    if (on) {
      HRESULT hr = manager->Observe(static_cast<IQnTransactionManagerObserver*>(this), &connection);
      if (FAILED(hr)) return hr;
      CMTLockScope lock(ConnectionLock);
      Connection = connection;
      return S_OK;
    }
    HRESULT hr = manager->Unobserve(connection);
    if (FAILED(hr)) return hr;
    {
      CMTLockScope lock(ConnectionLock);
      Connection = kNotStarted;
    }
    CMTLockScope lock(ObjectLock);
    return WriteFirst(kAll);
  });
}

STDMETHODIMP CTransactionLogger::get_StandardError(IQnTransaction2* pTransaction, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  return qn::ComGuard([&] {
    std::u16string report;
    HRESULT hr = CLogEntry::ErrorReport(pTransaction, report);
    if (FAILED(hr)) return hr;
    return ToBstr(report, pVal);
  });
}

STDMETHODIMP CTransactionLogger::AddPropToLog(BSTR bszPropertyName) {
  return qn::ComGuard([&] {
    std::u16string name =
        bszPropertyName ? std::u16string(bszPropertyName, SysStringLen(bszPropertyName)) : std::u16string();
    CMTLockScope lock(ObjectLock);
    LogProperties.insert(std::move(name));
    return S_OK;
  });
}

STDMETHODIMP CTransactionLogger::Write(BSTR bszText) {
  return qn::ComGuard([&] { return WriteText(bszText, SysStringLen(bszText)); });
}

HRESULT CTransactionLogger::GetSwitch(const bool& field, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ObjectLock);
  *pVal = field ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CTransactionLogger::PutSwitch(bool& field, VARIANT_BOOL newVal) {
  if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
  CMTLockScope lock(ObjectLock);
  field = newVal == VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CTransactionLogger::get_LogErrors(VARIANT_BOOL* pVal) { return GetSwitch(LogErrors, pVal); }
STDMETHODIMP CTransactionLogger::put_LogErrors(VARIANT_BOOL newVal) { return PutSwitch(LogErrors, newVal); }
STDMETHODIMP CTransactionLogger::get_LogTransactions(VARIANT_BOOL* pVal) { return GetSwitch(LogTransactions, pVal); }
STDMETHODIMP CTransactionLogger::put_LogTransactions(VARIANT_BOOL newVal) { return PutSwitch(LogTransactions, newVal); }
STDMETHODIMP CTransactionLogger::get_Paused(VARIANT_BOOL* pVal) { return GetSwitch(Paused, pVal); }

STDMETHODIMP CTransactionLogger::put_Paused(VARIANT_BOOL newVal) {
  if (newVal != VARIANT_TRUE && newVal != VARIANT_FALSE) return E_INVALIDARG;
  return qn::ComGuard([&] {
    CMTLockScope lock(ObjectLock);
    // Pausing writes what waits first (to the file of the moment); resuming
    // writes it afterwards. Both write even when nothing changes.
    HRESULT hr = S_OK;
    if (newVal == VARIANT_TRUE) {
      hr = WriteFirst(kAll);
      Paused = true;
    } else {
      Paused = false;
      hr = WriteFirst(kAll);
    }
    return hr;
  });
}

STDMETHODIMP CTransactionLogger::get_LoggerLine(IQnTransaction* pTransaction, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  return qn::ComGuard([&] {
    std::u16string line;
    {
      CMTLockScope lock(ObjectLock);
      HRESULT hr = CLogEntry::Line(pTransaction, LogProperties, line);
      if (FAILED(hr)) return hr;
    }
    return ToBstr(line, pVal);
  });
}

STDMETHODIMP CTransactionLogger::get_File(OLE_HANDLE* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(File.load()));
  return S_OK;
}

// --- ITransactionLogWrites ----------------------------------------------------

STDMETHODIMP CTransactionLogger::get_WriteResult(LONG* pVal) {
  if (!pVal) return E_POINTER;
  CMTLockScope lock(ObjectLock);
  *pVal = m_writeResult;
  return S_OK;
}

// --- IQnTransactionManagerObserver ------------------------------------------

STDMETHODIMP CTransactionLogger::put_ModifiedTransaction(IQnTransaction* pTransaction) {
  return qn::ComGuard([&] {
    CComQIPtr<IQnTransaction2> transaction(pTransaction);
    if (!transaction) return E_NOINTERFACE;
    ULONG id = 0;
    TransactionStatus status = TSPending;
    HRESULT hr = transaction->get_Id(&id);
    if (SUCCEEDED(hr)) hr = transaction->get_Status(&status);
    if (FAILED(hr)) return hr;

    {
      CMTLockScope unwritten(UnwrittenLock);
      if (Wanted(id, status) && !Unwritten.count(id)) {
        TransactionPtr holder;
        if (!holder.Allocate() || FAILED(holder->Attach(transaction))) return E_UNEXPECTED;
        Unwritten.emplace(id, holder);
      }
      CMTLockScope open(OpenLock);
      if (status != TSPending)
        OpenIds.erase(id);
      else if (id >= Watermark && !m_owed.count(id))
        OpenIds.insert(id);
    }
    return BatchCheck();
  });
}

STDMETHODIMP CTransactionLogger::put_AddedTransaction(IQnTransaction* pTransaction) {
  return WithTransactionId(pTransaction, [&](ULONG id) {
    // A new transaction is pending until its first status arrives, so it holds
    // the later ones back like any pending one: otherwise a batch could pass
    // its id before its status is set, and its entry would never be written.
    CMTLockScope unwritten(UnwrittenLock);
    CMTLockScope open(OpenLock);
    if (id >= Watermark) OpenIds.insert(id);
    return S_OK;
  });
}

STDMETHODIMP CTransactionLogger::put_RemovedTransaction(IQnTransaction* pTransaction) {
  return WithTransactionId(pTransaction, [&](ULONG id) {
    {
      // Removed from the manager, it changes no more.
      CMTLockScope unwritten(UnwrittenLock);
      m_owed.erase(id);
      CMTLockScope open(OpenLock);
      OpenIds.erase(id);
    }
    return BatchCheck();
  });
}

// --- batching ----------------------------------------------------------------

bool CTransactionLogger::Wanted(ULONG id, TransactionStatus status) const {
  // Not yet passed; or passed while pending and now final; or written once
  // and turned into an error since.
  if (id >= Watermark || status == TSError) return true;
  return status != TSPending && m_owed.count(id);
}

size_t CTransactionLogger::CountWritable() {
  // Everything before the oldest open transaction: an open one is written
  // only once its status is final, or its entry would be lost.
  if (OpenIds.empty()) return Unwritten.size();
  return static_cast<size_t>(std::distance(Unwritten.begin(), Unwritten.lower_bound(*OpenIds.begin())));
}

HRESULT CTransactionLogger::BatchCheck() {
  CMTLockScope object(ObjectLock);
  CMTLockScope unwritten(UnwrittenLock);
  CMTLockScope open(OpenLock);
  size_t writable = CountWritable();
  if (writable > kBatchThreshold && !Paused) return WriteFirst(writable);
  // A transaction that stays pending cannot hold the log back for ever; it
  // is owed its entry until it ends.
  if (Unwritten.size() > kMaxUnwritten && !OpenIds.empty()) {
    m_owed.insert(*OpenIds.begin());
    OpenIds.erase(OpenIds.begin());
  }
  return S_OK;
}

HRESULT CTransactionLogger::WriteFirst(size_t count) {
  CMTLockScope unwritten(UnwrittenLock);
  HRESULT first = S_OK;
  auto it = Unwritten.begin();
  for (size_t done = 0; done < count && it != Unwritten.end(); ++done, ++it) {
    CComPtr<IQnTransaction2> transaction;
    HRESULT hr = it->second->CopyTo(&transaction);
    if (FAILED(hr) || !transaction) hr = E_POINTER;
    // The status is read once, so that what is written and what is owed
    // agree even while a producer sets it.
    TransactionStatus status = TSPending;
    if (SUCCEEDED(hr)) hr = transaction->get_Status(&status);
    // Each entry is built whole before it is written. One that cannot be
    // built is skipped (and reported); the ones after it are still written.
    std::u16string entry;
    if (SUCCEEDED(hr) && status != TSPending)
      hr = CLogEntry::Entry(transaction, status, LogProperties, LogTransactions, LogErrors, entry);
    if (SUCCEEDED(hr) && !entry.empty()) {
      CMTLockScope file(FileLock);
      hr = WriteText(entry.data(), entry.size());
    }
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    if (SUCCEEDED(hr) && status == TSPending)
      m_owed.insert(it->first);
    else
      m_owed.erase(it->first);
    // An owed entry written late does not take the mark back.
    Watermark = std::max(Watermark, it->first + 1);
  }
  Unwritten.erase(Unwritten.begin(), it);
  // Transactions the mark passed while open (seen only as added, or pending)
  // no longer hold the others back; they are owed their entries.
  CMTLockScope open(OpenLock);
  auto passed = OpenIds.lower_bound(Watermark);
  m_owed.insert(OpenIds.begin(), passed);
  OpenIds.erase(OpenIds.begin(), passed);
  return first;
}

OBJECT_ENTRY_AUTO(CLSID_TransactionLogger, CTransactionLogger)

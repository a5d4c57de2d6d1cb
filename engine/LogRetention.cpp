/*
 * Walks the log folder once and deletes the recognised log files whose creation time has reached
 * the cut-off. One transaction covers the search, and each deletion opens its own, so a file that
 * fails marks only its own entry. IsRetainedLogFileName decides by name which files qualify; age
 * is tested after that.
 */
#include "LogRetention.h"

#include "Atl.h"
#include "DailyCycle.h"
#include "DirectoryApi.h"
#include "EngineRoutines.h"
#include "FileApi.h"
#include "LastError.h"
#include "MsFormat.h"
#include "StringTable.h"
#include "TimeApi.h"

namespace qn::engine {

namespace {

constexpr UINT IDS_DELETING_OLD_LOG_FILES = 151;
constexpr UINT IDS_DELETING_LOG_FILE = 152;

std::u16string LoadText(UINT id) {
  std::u16string text = qn::LoadModuleString(id);
  if (text.empty()) AtlThrow(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  return text;
}

CComPtr<IQnTransaction2> StartTransaction(IQnTransactionManager* pManager, const std::u16string& title) {
  CComPtr<IQnTransaction2> transaction2 = StartManagedTransaction(pManager);
  CComBSTR text{std::u16string_view(title)};
  if (!text) AtlThrow(E_OUTOFMEMORY);
  qn::Check(transaction2->put_Title(text));
  qn::Check(transaction2->put_Status(TSInProgress));
  return transaction2;
}

// The Win32 code is stored as an HRESULT: error 3 becomes 0x80070003.
void RecordFailure(IQnTransaction2* pTransaction, DWORD error) {
  CComBSTR key(u"HRESULT");
  if (!key) AtlThrow(E_OUTOFMEMORY);
  qn::Check(pTransaction->put_Property(key, CComVariant(static_cast<LONG>(HRESULT_FROM_WIN32(error)))));
  qn::Check(pTransaction->put_Status(TSError));
}

// Announced while it runs; only a failure changes the transaction again.
void DeleteLogFile(IQnTransactionManager* pManager, const std::u16string& path) {
  CComPtr<IQnTransaction2> transaction =
      StartTransaction(pManager, qn::MsFormat(LoadText(IDS_DELETING_LOG_FILE), path));
  // The error code is read as the argument, before RecordFailure makes calls that could overwrite
  // it.
  if (!::DeleteFileW(path.c_str())) RecordFailure(transaction, ::GetLastError());
}

// Closes the search on every way out, including exceptions from the transaction calls.
struct FindScope {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FindScope() {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};

}  // namespace

void DeleteOldLogFiles(IQnTransactionManager* pManager, const std::u16string& location, LONG retentionDays,
                       std::time_t now) {
  // Started before the location is checked, so that an empty one can be recorded too.
  CComPtr<IQnTransaction2> transaction = StartTransaction(pManager, LoadText(IDS_DELETING_OLD_LOG_FILES));
  if (location.empty()) {
    RecordFailure(transaction, ERROR_PATH_NOT_FOUND);
    return;
  }
  // Computed in 64 bits: with now at 1,200,000,000 and 7 days, the cut-off is 1,199,395,200.
  const LONGLONG cutoff = static_cast<LONGLONG>(now) - static_cast<LONGLONG>(retentionDays) * 86400LL;
  const std::u16string folder = location.back() == u'\\' ? location : location + u'\\';

  FindScope search;
  WIN32_FIND_DATAW entry{};
  search.handle = ::FindFirstFileW((folder + u"*.*").c_str(), &entry);
  if (search.handle == INVALID_HANDLE_VALUE) {
    RecordFailure(transaction, ::GetLastError());
    return;
  }
  for (;;) {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsRetainedLogFileName(entry.cFileName)) {
      // A FILETIME counts 100-nanosecond ticks from 1601. Dividing by 10,000,000 gives seconds,
      // and subtracting the epoch offset makes them comparable with the cut-off.
      const LONGLONG created =
          static_cast<LONGLONG>(qn::FileTimeToU64(entry.ftCreationTime) / 10000000ULL) - qn::kFileTimeUnixEpochSeconds;
      if (created <= cutoff) DeleteLogFile(pManager, folder + entry.cFileName);
    }
    if (!::FindNextFileW(search.handle, &entry)) {
      const DWORD error = ::GetLastError();
      // Running out of entries is the normal end; any other error ends the search as failed, with
      // earlier deletions kept.
      if (error == ERROR_NO_MORE_FILES) break;
      RecordFailure(transaction, error);
      return;
    }
  }
  // Reached even when single files could not be deleted.
  qn::Check(transaction->put_Status(TSComplete));
}

}  // namespace qn::engine

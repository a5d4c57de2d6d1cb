// Deleting the log folder's daily logs and "Analysis.txt" once they are older
// than the retention period, each step recorded as a transaction.
#pragma once

#include <ctime>
#include <string>

#include "LedgerlineLib.h"
#include "Win32Types.h"

namespace qn::engine {

// Searches location (a folder, with or without its trailing backslash) and
// deletes every daily log file and "Analysis.txt" created at or before now
// less retentionDays days. Every other file and every directory stays. An
// empty location searches nothing (it would mean the current folder): the
// search's transaction records ERROR_PATH_NOT_FOUND. A file that cannot be
// deleted (one held open) gets a failed transaction of its own and the
// search goes on. Raises E_POINTER without a manager.
void DeleteOldLogFiles(IQnTransactionManager* pManager, const std::u16string& location, LONG retentionDays,
                       std::time_t now);

}  // namespace qn::engine

// The counts behind CQnAutoPtr: one table and one lock per deliverable.
#pragma once

#include "Win32Types.h"

// Counts are kept per pointee address, not per pointer object, so pointers made
// independently from the same raw pointer share one count. qn_common is linked
// into every deliverable with hidden symbols, so each deliverable (and each test
// executable) has its own table: a CQnAutoPtr never crosses a deliverable.
class CQnRefCountTable {
 public:
  // Enters the address with count 1, or adds 1 to its count.
  static void AddRef(const void* p);

  // Subtracts 1; erases the entry when it reaches 0. True when the caller now
  // frees the pointee (outside the lock). An address that is not in the table
  // (only misuse produces one) is left alone and answers false, so nothing is
  // freed twice.
  static bool Release(const void* p);

  // Erases the entry only when its count is exactly 1: the caller is the sole
  // owner and takes the pointee over. False (nothing changed) otherwise.
  static bool ReleaseIfSole(const void* p);

  // The current count, 0 for an address not in the table.
  static LONG GetCount(const void* p);

  // The number of addresses in the table.
  static size_t GetEntryCount();
};

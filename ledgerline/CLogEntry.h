// What the product log holds for one transaction: the log line, the text and
// the explained error block.
#pragma once

#include <set>
#include <string>

#include "LedgerlineLib.h"

// Texts are built whole before anything is written, so that a transaction
// that cannot be formatted leaves no half entry in the file.
class CLogEntry {
 public:
  using PropertyNames = std::set<std::u16string>;

  // String id of the word that heads the line: ERROR, WARNING or TRANSACTION.
  static UINT TypeWordId(LONG status);

  // String id of the recommendation for an error code.
  static UINT RecommendationId(HRESULT hr);

  // A UTC date as local time text, or "Invalid DateTime".
  static std::u16string LocalTimeText(DATE utc);

  // "TYPE:\ttime,\tcolumns,\ttitle\r\n". Fails with E_POINTER for a
  // transaction without IQnTransaction2, and with the conversion's HRESULT
  // for a property value that has no text form.
  static HRESULT Line(IQnTransaction* transaction, const PropertyNames& logProperties, std::u16string& line);

  // The explained error block for the transaction's "HRESULT" property; empty
  // when it holds no error code.
  static HRESULT ErrorReport(IQnTransaction2* transaction, std::u16string& report);

  // The whole entry the logger writes for the transaction in the status it
  // read; empty when the status and switches select nothing.
  static HRESULT Entry(IQnTransaction2* transaction, TransactionStatus status, const PropertyNames& logProperties,
                       bool logTransactions, bool logErrors, std::u16string& entry);

 private:
  static HRESULT ComposeLine(IQnTransaction2* transaction, const std::u16string& title, LONG status,
                             const PropertyNames& logProperties, std::u16string& line);

  // The "HRESULT" property as a 32-bit integer; empty or missing reads 0.
  static HRESULT ErrorCode(IQnTransaction2* transaction, HRESULT& code);
};

/*
 * Connects the shared SQLite layer to the store's own types. RaiseStoreFailure picks a MAPI code
 * from the kind of failure and the stage at which it happened, then throws. BindValue and
 * ColumnValue are counterparts that write a PropValue in its stored form and rebuild it from a
 * column, with a missing value and NULL standing for each other.
 */
#include "StoreSql.h"

#include <sqlite3.h>

#include "MapiCode.h"
#include "StoreError.h"
#include "StoreText.h"

namespace qn::store {

// The order of the tests matters. Lack of write access is recognised first, at any stage, so
// SQLITE_READONLY during Setup gives MAPI_E_NO_ACCESS and not a report of damage. Open and Setup
// failures follow, and what remains is mapped by code alone.
void RaiseStoreFailure(const sqlite::Failure& failure) {
  std::u16string file = Utf8ToUtf16(failure.file.string());
  // The comparisons need a primary code. An extended one such as SQLITE_BUSY_SNAPSHOT, 517, would
  // miss them, although its low byte is 5, the value of SQLITE_BUSY.
  int rc = failure.Primary();
  // A file or folder this process may not write (a read-only machine root)
  // is neither missing nor damaged: say so.
  if (rc == SQLITE_READONLY || rc == SQLITE_PERM)
    throw StoreError(MAPI_E_NO_ACCESS, u"The organisation database " + file +
                                           u" cannot be written (is the machine root read-only?): " +
                                           Utf8ToUtf16(failure.message));
  if (failure.stage == sqlite::Failure::Stage::Open)
    throw StoreError(MAPI_E_DISK_ERROR,
                     u"The organisation database " + file + u" cannot be opened: " + Utf8ToUtf16(failure.message));
  if (failure.stage == sqlite::Failure::Stage::Setup)
    throw StoreError(rc == SQLITE_BUSY ? MAPI_E_BUSY : MAPI_E_CORRUPT_STORE,
                     u"The organisation database " + file + u" is damaged or is not an organisation database (" +
                         Utf8ToUtf16(failure.message) + u")");
  HRESULT hr = MAPI_E_CALL_FAILED;
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    hr = MAPI_E_BUSY;
  else if (rc == SQLITE_FULL)
    hr = MAPI_E_NOT_ENOUGH_DISK;
  else if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB)
    hr = MAPI_E_CORRUPT_STORE;
  else if (rc == SQLITE_IOERR || rc == SQLITE_CANTOPEN)
    hr = MAPI_E_DISK_ERROR;
  else if (rc == SQLITE_NOMEM)
    hr = MAPI_E_NOT_ENOUGH_MEMORY;
  throw StoreError(hr, u"The organisation database " + file + u" failed: " + Utf8ToUtf16(failure.message));
}

// Binds by the alternative held and not by a property type, so the type has to be supplied again
// when the column is read.
void BindValue(sqlite::Statement& statement, int index, const PropValue& value) {
  const auto& stored = value.Stored();
  if (auto i = std::get_if<int64_t>(&stored))
    statement.Bind(index, *i);
  else if (auto d = std::get_if<double>(&stored))
    statement.BindDouble(index, *d);
  else if (auto t = std::get_if<std::u16string>(&stored))
    statement.Bind(index, std::u16string_view(*t));
  else if (auto b = std::get_if<std::vector<uint8_t>>(&stored))
    statement.Bind(index, std::span<const uint8_t>(*b));
  else
    statement.BindNull(index);
}

// SQLite reports how the value is stored, and `type` says which property type to rebuild from it;
// the two are independent, as an integer column can serve several property types.
PropValue ColumnValue(const sqlite::Statement& statement, ULONG type, int column) {
  switch (statement.ColumnType(column)) {
    case sqlite::Statement::Type::Integer:
      return PropValue::FromStored(type, statement.Int(column));
    case sqlite::Statement::Type::Float:
      return PropValue::FromStored(type, statement.Double(column));
    case sqlite::Statement::Type::Text:
      return PropValue::FromStored(type, statement.Text(column));
    case sqlite::Statement::Type::Blob:
      return PropValue::FromStored(type, statement.Blob(column));
    case sqlite::Statement::Type::Null:
      break;
  }
  return PropValue();
}

}  // namespace qn::store

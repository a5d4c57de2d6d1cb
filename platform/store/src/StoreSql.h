// The organisation database's side of the SQLite layer: its failures as
// StoreErrors, and property values bound and read in their database form.
#pragma once

#include "PropValue.h"
#include "sqlite/Database.h"
#include "sqlite/Statement.h"

namespace qn::store {

// Throws the StoreError (a MAPI code and a text naming the file) for an SQLite failure.
[[noreturn]] void RaiseStoreFailure(const sqlite::Failure& failure);

void BindValue(sqlite::Statement& statement, int index, const PropValue& value);
// The value of `column` read as a property of `type`.
PropValue ColumnValue(const sqlite::Statement& statement, ULONG type, int column);

}  // namespace qn::store

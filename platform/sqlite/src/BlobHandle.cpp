/*
 * Wraps SQLite's incremental blob calls: the constructor opens the blob in the main database,
 * reads and writes address it by offset, and the destructor closes it. The Database must outlive
 * the handle, which keeps a reference to it for reporting failures.
 */
#include "sqlite/BlobHandle.h"

#include <sqlite3.h>

#include "sqlite/Database.h"

namespace qn::sqlite {

BlobHandle::BlobHandle(const Database& db, const char* table, const char* column, int64_t rowId, bool writable)
    : m_db(db) {
  int rc = sqlite3_blob_open(db.Handle(), "main", table, column, rowId, writable ? 1 : 0, &m_blob);
  if (rc != SQLITE_OK) {
    // Fail throws out of the constructor, so the destructor will not run; closing a null blob does
    // nothing.
    sqlite3_blob_close(m_blob);
    m_db.Fail(Failure::Stage::Execute, rc);
  }
}

BlobHandle::~BlobHandle() { sqlite3_blob_close(m_blob); }

uint64_t BlobHandle::Size() const { return static_cast<uint64_t>(sqlite3_blob_bytes(m_blob)); }

void BlobHandle::Read(uint64_t offset, std::span<uint8_t> out) const {
  int rc = sqlite3_blob_read(m_blob, out.data(), static_cast<int>(out.size()), static_cast<int>(offset));
  if (rc != SQLITE_OK) m_db.Fail(Failure::Stage::Execute, rc);
}

void BlobHandle::Write(uint64_t offset, std::span<const uint8_t> bytes) {
  int rc = sqlite3_blob_write(m_blob, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(offset));
  if (rc != SQLITE_OK) m_db.Fail(Failure::Stage::Execute, rc);
}

}  // namespace qn::sqlite

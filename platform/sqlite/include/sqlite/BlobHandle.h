// One blob of a row opened for incremental I/O, so that a large value is read
// or written in pieces instead of through one buffer that holds all of it.
// The row's blob keeps its size: write a zeroblob of the size first. Failures
// go to the database's Raise function.
#pragma once

#include <cstdint>
#include <span>

struct sqlite3_blob;

namespace qn::sqlite {

class Database;

class BlobHandle {
 public:
  BlobHandle(const Database& db, const char* table, const char* column, int64_t rowId, bool writable);
  ~BlobHandle();
  BlobHandle(const BlobHandle&) = delete;
  BlobHandle& operator=(const BlobHandle&) = delete;

  uint64_t Size() const;
  void Read(uint64_t offset, std::span<uint8_t> out) const;
  void Write(uint64_t offset, std::span<const uint8_t> bytes);

 private:
  const Database& m_db;
  sqlite3_blob* m_blob = nullptr;
};

}  // namespace qn::sqlite

// The memory stream: reads, writes, seeks, sizes, clones and copies.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryStream.h"

namespace {

// Seek takes its signed offset in a union; Size below does the same for the unsigned sizes of
// SetSize and CopyTo.
LARGE_INTEGER Move(LONGLONG n) {
  LARGE_INTEGER move;
  move.QuadPart = n;
  return move;
}

ULARGE_INTEGER Size(ULONGLONG n) {
  ULARGE_INTEGER size;
  size.QuadPart = n;
  return size;
}

// Moving by zero from the current position reports it and leaves it unchanged.
ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_CUR, &position), S_OK);
  return position.QuadPart;
}

// Rewinds, then reads at most 64 bytes and cuts the buffer to what arrived, so it suits short
// contents. The stream is left behind the last byte read, and a test that cares about the position
// has to seek again.
std::string ReadAll(IStream* stream) {
  EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string text(64, '?');
  ULONG read = 0;
  EXPECT_EQ(stream->Read(text.data(), static_cast<ULONG>(text.size()), &read), S_OK);
  text.resize(read);
  return text;
}

class MemoryStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qn::CreateMemoryStream(&m_stream), S_OK); }
  // Expects the last reference, so a test has to give back any it takes on this stream.
  void TearDown() override { EXPECT_EQ(m_stream->Release(), 0u); }

  void Write(const std::string& text) {
    ULONG written = 0;
    ASSERT_EQ(m_stream->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
    EXPECT_EQ(written, text.size());
  }

  IStream* m_stream = nullptr;
};

TEST_F(MemoryStreamTest, ReadsBackWhatWasWrittenAndStopsAtTheEnd) {
  Write("attachment");
  EXPECT_EQ(Position(m_stream), 10u);
  char byte = 0;
  // Starts non-zero so that a read of nothing is seen to store zero.
  ULONG read = 7;
  EXPECT_EQ(m_stream->Read(&byte, 1, &read), S_OK);  // at the end: nothing, no error
  EXPECT_EQ(read, 0u);

  ULARGE_INTEGER position{};
  // Four back from a size of 10 is position 6; the read of eight bytes below then gets the four
  // that are left.
  ASSERT_EQ(m_stream->Seek(Move(-4), STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 6u);
  char tail[8] = {};
  ASSERT_EQ(m_stream->Read(tail, sizeof tail, &read), S_OK);
  EXPECT_EQ(std::string(tail, read), "ment");

  // Writing past the end leaves zeros in the gap.
  ASSERT_EQ(m_stream->Seek(Move(2), STREAM_SEEK_END, nullptr), S_OK);
  // The position is 10 + 2 = 12, so bytes 10 and 11 become zeros and the size grows to 13.
  Write("!");
  // The length is given because a plain C string would end at the first zero of the gap.
  EXPECT_EQ(ReadAll(m_stream), std::string("attachment\0\0!", 13));
}

TEST(MemoryStreamOverBytes, StartsAtTheBytesItWasGivenAndGrowsFromThem) {
  IStream* stream = nullptr;
  ASSERT_EQ(qn::CreateMemoryStream(std::vector<BYTE>{'z', 'i', 'p'}, &stream), S_OK);
  EXPECT_EQ(Position(stream), 0u);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 3u);
  // A stream made over bytes starts at position 0, so without this the write would replace them
  // and not append.
  ASSERT_EQ(stream->Seek(Move(0), STREAM_SEEK_END, nullptr), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("ped", 3, &written), S_OK);
  EXPECT_EQ(ReadAll(stream), "zipped");
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(qn::CreateMemoryStream(std::vector<BYTE>{'x'}, nullptr), E_POINTER);
}

TEST_F(MemoryStreamTest, RefusesBadSeeksAndPointersWithoutMoving) {
  Write("abc");
  const struct {
    LONGLONG move;
    DWORD origin;
  } bad[] = {
      {-4, STREAM_SEEK_END}, {-1, STREAM_SEEK_SET}, {INT64_MIN, STREAM_SEEK_CUR}, {1, 3}, {INT64_MAX, STREAM_SEEK_CUR}};
  // From position 3 in a size of 3: the first three moves land below zero, the fourth has an
  // origin beyond the three defined ones, and the last overflows when 3 is added to the largest
  // offset.
  for (const auto& b : bad) {
    EXPECT_EQ(m_stream->Seek(Move(b.move), b.origin, nullptr), STG_E_INVALIDFUNCTION) << b.move;
    EXPECT_EQ(Position(m_stream), 3u);
  }
  EXPECT_EQ(m_stream->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(m_stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(m_stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
  // 1 << 33 is 8 GiB, more than the stream agrees to hold; the size is refused before anything is
  // stored.
  EXPECT_EQ(m_stream->SetSize(Size(1ull << 33)), STG_E_MEDIUMFULL);
  EXPECT_EQ(m_stream->LockRegion(Size(0), Size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(qn::CreateMemoryStream(nullptr), E_POINTER);
}

TEST_F(MemoryStreamTest, SetSizeAndStatKeepThePosition) {
  Write("0123456789");
  ASSERT_EQ(m_stream->Seek(Move(8), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(m_stream->SetSize(Size(4)), S_OK);
  // Shrinking does not pull the position back, so it may lie beyond the end, here 8 in a size of
  // 4.
  EXPECT_EQ(Position(m_stream), 8u);
  STATSTG stat{};
  ASSERT_EQ(m_stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
  // The stream has no name, so even STATFLAG_DEFAULT, which asks for one, gives null and there is
  // nothing to free.
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(m_stream->Stat(&stat, 0x40), STG_E_INVALIDFLAG);
  ASSERT_EQ(m_stream->SetSize(Size(6)), S_OK);
  // Growing again yields zeros at 4 and 5; the old digits do not come back.
  EXPECT_EQ(ReadAll(m_stream), std::string("0123\0\0", 6));
}

TEST_F(MemoryStreamTest, ClonesShareTheBytesButNotThePosition) {
  Write("shared");
  IStream* clone = nullptr;
  ASSERT_EQ(m_stream->Clone(&clone), S_OK);
  // A clone starts where its original stands, and from then on the two positions move
  // independently.
  EXPECT_EQ(Position(clone), 6u);
  ASSERT_EQ(clone->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  ULONG written = 0;
  ASSERT_EQ(clone->Write("S", 1, &written), S_OK);
  EXPECT_EQ(Position(m_stream), 6u);
  EXPECT_EQ(ReadAll(m_stream), "Shared");

  // Copying into the clone, which shares this stream's lock, appends to the bytes themselves.
  ASSERT_EQ(m_stream->Seek(Move(1), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(clone->Seek(Move(0), STREAM_SEEK_END, nullptr), S_OK);
  ULARGE_INTEGER read{}, copied{};
  // Reads "har" from positions 1 to 3 and writes it at the clone's position 6. Source and target
  // are the same bytes, so "Shared" becomes "Sharedhar".
  ASSERT_EQ(m_stream->CopyTo(clone, Size(3), &read, &copied), S_OK);
  EXPECT_EQ(read.QuadPart, 3u);
  EXPECT_EQ(copied.QuadPart, 3u);
  EXPECT_EQ(Position(m_stream), 4u);
  EXPECT_EQ(ReadAll(clone), "Sharedhar");

  // Asking for more than is left copies what is left.
  IStream* other = nullptr;
  ASSERT_EQ(qn::CreateMemoryStream(&other), S_OK);
  ASSERT_EQ(m_stream->Seek(Move(6), STREAM_SEEK_SET, nullptr), S_OK);
  // Nine bytes minus position 6 leaves three, so the call succeeds and reports 3, not the 1000
  // asked for.
  ASSERT_EQ(m_stream->CopyTo(other, Size(1000), &read, &copied), S_OK);
  EXPECT_EQ(copied.QuadPart, 3u);
  EXPECT_EQ(ReadAll(other), "har");
  EXPECT_EQ(m_stream->CopyTo(nullptr, Size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(clone->Release(), 0u);
}

}  // namespace

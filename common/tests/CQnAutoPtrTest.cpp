/*
 * Checks how CQnAutoPtr counts its shares in CQnRefCountTable, which the tests query by the
 * pointee's address. Tracked counts destructor calls, so a test sees when the last share goes and
 * that the object is freed once. The fixture takes the table's entry count before a test and
 * compares it afterwards; pointers local to a test body are gone by then, so a share left behind
 * shows as an extra entry.
 */
#include "CQnAutoPtr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Tracked {
  static inline int destroyed = 0;
  int value = 0;
  // Virtual, so that deleting through Tracked* destroys a whole Derived; such an object still adds
  // just one here.
  virtual ~Tracked() { ++destroyed; }
};

struct OtherBase {
  virtual ~OtherBase() = default;
  int other = 7;
};

// The second base sits at a different address than the whole object.
struct Derived : OtherBase, Tracked {};

// A policy whose allocations always fail, as when memory runs out.
template <class T>
struct FailingAlloc {
  static constexpr bool kIsArray = true;
  static T* Allocate(ULONG) { return nullptr; }
  static void Free(T*) { ADD_FAILURE() << "nothing was allocated"; }
};

class CQnAutoPtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::destroyed = 0;
    m_entriesBefore = CQnRefCountTable::GetEntryCount();
  }
  // Every test gives back every share it took.
  void TearDown() override { EXPECT_EQ(CQnRefCountTable::GetEntryCount(), m_entriesBefore); }

  static LONG CountOf(const void* p) { return CQnRefCountTable::GetCount(p); }

  size_t m_entriesBefore = 0;
};

using ItemPtr = CQnAutoPtr<Tracked, ItemAlloc<Tracked>>;
using BytePtr = CQnAutoPtr<unsigned char, ArrayAlloc<unsigned char>>;

TEST_F(CQnAutoPtrTest, EmptyPointersCopyAndReleaseToNothing) {
  ItemPtr empty;
  ItemPtr copy(empty);
  EXPECT_EQ(copy.Get(), nullptr);
  EXPECT_EQ(copy.GetSize(), 0u);
  copy.Release();
  empty.Release();
  EXPECT_EQ(copy.Detach(), nullptr);
  EXPECT_EQ(Tracked::destroyed, 0);
}

TEST_F(CQnAutoPtrTest, IndependentPointersOnOneRawPointerShareOneCount) {
  auto* raw = new Tracked;
  {
    ItemPtr first(raw);
    EXPECT_EQ(first.GetSize(), 0u);  // handed in, not allocated here
    {
      ItemPtr second(raw);
      // The two pointers do not know of each other; the count of 2 comes from finding the same
      // address in the table.
      EXPECT_EQ(CountOf(raw), 2);
    }
    EXPECT_EQ(Tracked::destroyed, 0);
    EXPECT_EQ(CountOf(raw), 1);
  }
  EXPECT_EQ(Tracked::destroyed, 1);
  // The object is gone by now, and raw serves only as an address to look up.
  EXPECT_EQ(CountOf(raw), 0);
}

TEST_F(CQnAutoPtrTest, AssignmentSharesAndSamePointeeChangesNothing) {
  ItemPtr a;
  Tracked* obj = a.Allocate();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(a.GetSize(), 1u);

  ItemPtr b;
  EXPECT_EQ(b = a, obj);
  EXPECT_EQ(b.GetSize(), 1u);  // the size travels with the pointee
  EXPECT_EQ(CountOf(obj), 2);

  EXPECT_EQ(b = a, obj);  // already held
  EXPECT_EQ(CountOf(obj), 2);
  ItemPtr& self = a;
  a = self;
  EXPECT_EQ(CountOf(obj), 2);
  a.Reset(obj);
  EXPECT_EQ(CountOf(obj), 2);
  EXPECT_EQ(Tracked::destroyed, 0);

  // Assigning something else gives the old share up; the last one frees.
  a.Reset(nullptr);
  EXPECT_EQ(CountOf(obj), 1);
  // a is empty here, so this takes the count from 1 to 0 and destroys the object.
  b = a;
  EXPECT_EQ(b.Get(), nullptr);
  EXPECT_EQ(Tracked::destroyed, 1);
}

TEST_F(CQnAutoPtrTest, ResetReleasesTheOldPointeeAndCountsTheNew) {
  ItemPtr p(new Tracked);
  auto* next = new Tracked;
  EXPECT_EQ(p.Reset(next), next);
  EXPECT_EQ(Tracked::destroyed, 1);
  EXPECT_EQ(CountOf(next), 1);
  EXPECT_EQ(p.GetSize(), 0u);
  p = static_cast<Tracked*>(nullptr);
  EXPECT_EQ(Tracked::destroyed, 2);
}

// A chain where each object holds the next: replacing the head by its own
// successor must not free the successor on the way.
struct Link {
  CQnAutoPtr<Link> next;
};

TEST_F(CQnAutoPtrTest, AssigningFromInsideTheReleasedPointeeIsSafe) {
  CQnAutoPtr<Link> head;
  head.Allocate();
  head->next.Allocate();
  Link* second = head->next;
  // The right side lives inside the Link that head is about to free, so the successor's share has
  // to be taken before the old one goes. The first Link's own share ends with it, which leaves
  // head's: 1.
  head = head->next;
  EXPECT_EQ(head.Get(), second);
  EXPECT_EQ(CountOf(second), 1);
}

TEST_F(CQnAutoPtrTest, PointersTypedAsBaseAndDerivedShareOneCount) {
  auto* obj = new Derived;
  Tracked* asBase = obj;
  ASSERT_NE(static_cast<void*>(asBase), static_cast<void*>(obj));
  {
    CQnAutoPtr<Derived> whole(obj);
    ItemPtr part(asBase);
    // asBase and obj are different addresses, so a count of 2 under obj means both shares were
    // entered under the start of the whole object.
    EXPECT_EQ(CountOf(obj), 2);
    // The share that remains is the one typed as Tracked, so the object is freed through its base.
    whole.Release();
    EXPECT_EQ(Tracked::destroyed, 0);
  }
  EXPECT_EQ(Tracked::destroyed, 1);
}

TEST_F(CQnAutoPtrTest, ArrayAllocateGivesZeroFilledElementsAndReleasesThePrevious) {
  CQnAutoPtr<char16_t, ArrayAlloc<char16_t>> buffer;
  char16_t* first = buffer.Allocate(5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(buffer.GetSize(), 5u);
  for (ULONG i = 0; i < 5; ++i) EXPECT_EQ(first[i], 0);
  first[0] = u'x';

  decltype(buffer) shared(buffer);
  // Allocating again gives up only this pointer's share: the count of first falls from 2 to 1.
  char16_t* second = buffer.Allocate(3);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(buffer.GetSize(), 3u);
  EXPECT_EQ(CountOf(first), 1);  // the copy still holds the old buffer
  EXPECT_EQ(shared[0], u'x');
  EXPECT_EQ(shared.GetSize(), 5u);

  EXPECT_NE(buffer.Allocate(0), nullptr);  // empty but present
  EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST_F(CQnAutoPtrTest, FailedAllocationLeavesThePointerEmpty) {
  CQnAutoPtr<unsigned char, FailingAlloc<unsigned char>> p;
  EXPECT_EQ(p.Allocate(16), nullptr);
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_EQ(p.GetSize(), 0u);
}

TEST_F(CQnAutoPtrTest, SetDataCopiesTheSourceBytes) {
  // The zero in the middle shows that the length decides how much is copied, not a terminator.
  const unsigned char source[] = {1, 2, 0, 4};
  BytePtr p;
  unsigned char* data = p.SetData(source, 4);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data, source);
  EXPECT_EQ(std::vector<unsigned char>(data, data + 4), std::vector<unsigned char>(source, source + 4));
  EXPECT_EQ(p.GetSize(), 4u);

  ASSERT_NE(p.SetData(nullptr, 2), nullptr);  // nothing to copy: zero-filled
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
}

TEST_F(CQnAutoPtrTest, DetachHandsOverOnlyFromASoleOwner) {
  BytePtr p;
  unsigned char* data = p.Allocate(8);
  {
    BytePtr other(p);
    EXPECT_EQ(p.Detach(), nullptr);  // shared: the caller could not own it
    EXPECT_EQ(p.Get(), data);
    EXPECT_EQ(CountOf(data), 2);
  }
  EXPECT_EQ(p.Detach(), data);
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_EQ(p.GetSize(), 0u);
  EXPECT_EQ(CountOf(data), 0);
  // After a successful detach the table no longer knows the buffer, so the test frees it with the
  // allocator's own function.
  ArrayAlloc<unsigned char>::Free(data);
}

TEST_F(CQnAutoPtrTest, PendingCountIsTakenByTheFirstOperation) {
  auto* raw = new Tracked;
  {
    ItemPtr pending(raw, true);
    EXPECT_EQ(CountOf(raw), 0);
    ItemPtr copy(pending);  // resolves the source first, then shares
    EXPECT_EQ(CountOf(raw), 2);
  }
  EXPECT_EQ(Tracked::destroyed, 1);

  auto* other = new Tracked;
  ItemPtr accessed(other, true);
  // The arrow operator is the first operation here, so accessed takes its share and frees the
  // object at the end of the test.
  EXPECT_EQ(accessed->value, 0);
  EXPECT_EQ(CountOf(other), 1);
}

}  // namespace

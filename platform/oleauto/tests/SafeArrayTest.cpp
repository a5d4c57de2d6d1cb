/*
 * Exercises SAFEARRAY through its public functions and, in places, through pvData to check the
 * memory layout. The tests cover bounds and index checks, lock counting, ownership of elements,
 * resizing and the order of a two-dimensional array. Ownership is made visible by FakeObject,
 * whose count starts at 1 and rises by one for each reference an array or caller holds. Arrays
 * that hold the object are destroyed before it goes out of scope, because it lives on the test's
 * stack.
 */
#include <gtest/gtest.h>

#include <string>

#include "FakeObject.h"
#include "OleAuto.h"

namespace {

using qn::test::FakeObject;

TEST(SafeArrayTest, VectorShapeAndBounds) {
  // Lower bound 5 and 3 elements give the valid indexes 5, 6 and 7.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 5, 3);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 1u);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, 5);
  EXPECT_EQ(ub, 7);
  // Dimensions are numbered from 1, so both 0 and 2 are out of range for a vector.
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &lb), E_INVALIDARG);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  // Raw data is addressed by offset from the lower bound: offset 1 is index 6, read back below.
  static_cast<BYTE*>(data)[1] = 0xAB;
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  BYTE value = 0;
  LONG index = 6;
  ASSERT_EQ(SafeArrayGetElement(psa, &index, &value), S_OK);
  EXPECT_EQ(value, 0xAB);
  value = 0x11;
  index = 7;
  ASSERT_EQ(SafeArrayPutElement(psa, &index, &value), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(psa->pvData)[2], 0x11);
  // Just below the range, just above it, and negative.
  for (LONG bad : {4, 8, -1}) {
    index = bad;
    EXPECT_EQ(SafeArrayGetElement(psa, &index, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(psa, &index, &value), DISP_E_BADINDEX);
  }
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &ub), S_OK);
  // With no elements the upper bound is one less than the lower: 0 + 0 - 1 = -1.
  EXPECT_EQ(ub, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayTest, LockedArraysCannotBeDestroyedOrResized) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
  SAFEARRAYBOUND bigger{8, 0};
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  // Access already holds one lock, so this makes two, and it takes both an unlock and an unaccess
  // to release the array.
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);  // still accessed
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);  // more unlocks than locks
  EXPECT_EQ(SafeArrayRedim(psa, &bigger), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayTest, OwnedElementsAreCopiedInAndOut) {
  FakeObject object;
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
  SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG i = 0;

  BSTR mine = SysAllocString(u"mine");
  // For VT_BSTR the string itself is passed, not its address; a plain type such as VT_UI1 is
  // passed by address.
  ASSERT_EQ(SafeArrayPutElement(texts, &i, mine), S_OK);
  SysFreeString(mine);  // the array has its own copy
  BSTR replacement = SysAllocString(u"replaced");
  ASSERT_EQ(SafeArrayPutElement(texts, &i, replacement), S_OK);  // frees the old element
  SysFreeString(replacement);
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(texts, &i, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"replaced");
  // The caller gets its own string, which it must free, not the pointer stored in the array.
  EXPECT_NE(out, static_cast<BSTR*>(texts->pvData)[0]);
  SysFreeString(out);

  ASSERT_EQ(SafeArrayPutElement(objects, &i, &object), S_OK);
  EXPECT_EQ(object.Refs(), 2u);
  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(objects, &i, &got), S_OK);
  // One reference each for the object itself, the array and the caller's got.
  EXPECT_EQ(object.Refs(), 3u);
  got->Release();
  ASSERT_EQ(SafeArrayPutElement(objects, &i, nullptr), S_OK);  // releases the old element
  EXPECT_EQ(object.Refs(), 1u);
  // Stored again so that the copy and destroy checks below have a live reference to count.
  ASSERT_EQ(SafeArrayPutElement(objects, &i, &object), S_OK);

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"in a variant");
  // The array makes its own copy of the variant and its string, so v can be cleared right after.
  ASSERT_EQ(SafeArrayPutElement(variants, &i, &v), S_OK);
  VariantClear(&v);
  VARIANT back;  // uninitialised on purpose: the element is copied into it
  ASSERT_EQ(SafeArrayGetElement(variants, &i, &back), S_OK);
  EXPECT_EQ(back.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(back.bstrVal), u"in a variant");
  VariantClear(&back);

  // Copies are deep; destroying releases every element.
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(objects, &copy), S_OK);
  // The object's own reference, one from objects and one from copy; destroying the copy gives back
  // only the last.
  EXPECT_EQ(object.Refs(), 3u);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(object.Refs(), 2u);
  ASSERT_EQ(SafeArrayCopy(texts, &copy), S_OK);
  EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(texts->pvData)[0]);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  // copy still holds the address of a destroyed array, so the null check shows that the call
  // overwrites it.
  ASSERT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);

  EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
  EXPECT_EQ(object.Refs(), 1u);
  EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
}

TEST(SafeArrayTest, RedimKeepsElementsAndReleasesDroppedOnes) {
  FakeObject object;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 3);
  LONG last = 2;
  ASSERT_EQ(SafeArrayPutElement(psa, &last, &object), S_OK);
  LONG first = 0;
  ASSERT_EQ(SafeArrayPutElement(psa, &first, &object), S_OK);
  // The object's own reference plus one for each of the two filled elements.
  EXPECT_EQ(object.Refs(), 3u);

  // The element count comes first, then the lower bound, so this is 1..2. The element at offset 2
  // is dropped and released, taking the count from 3 to 2.
  SAFEARRAYBOUND smaller{2, 1};  // the lower bound may move too
  ASSERT_EQ(SafeArrayRedim(psa, &smaller), S_OK);
  EXPECT_EQ(object.Refs(), 2u);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(psa, 1, &lb);
  SafeArrayGetUBound(psa, 1, &ub);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 2);

  SAFEARRAYBOUND bigger{5, 1};
  ASSERT_EQ(SafeArrayRedim(psa, &bigger), S_OK);
  // Preset to a non-null pointer, so that reading null below proves the call wrote to it.
  IUnknown* got = &object;
  LONG fresh = 5;
  ASSERT_EQ(SafeArrayGetElement(psa, &fresh, &got), S_OK);
  EXPECT_EQ(got, nullptr);  // new elements start empty
  // Elements keep their offset, not their index: what was stored at index 0 is now at index 1.
  LONG kept = 1;
  ASSERT_EQ(SafeArrayGetElement(psa, &kept, &got), S_OK);
  EXPECT_EQ(got, &object);
  got->Release();
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(object.Refs(), 1u);
}

TEST(SafeArrayTest, TwoDimensionsFirstIndexVariesFastest) {
  SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 10}};  // (1..2, 10..12)
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(psa, 2, &lb);
  SafeArrayGetUBound(psa, 2, &ub);
  EXPECT_EQ(lb, 10);
  EXPECT_EQ(ub, 12);
  for (LONG j = 10; j <= 12; ++j) {
    for (LONG i = 1; i <= 2; ++i) {
      LONG index[] = {i, j};
      // The value encodes its own indexes, so (2, 11) holds 211 and a misplaced element shows
      // where it came from.
      LONG value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
    }
  }
  const LONG* data = static_cast<const LONG*>(psa->pvData);
  // The offset is (i - 1) + (j - 10) * 2, so (2, 12) lands at 1 + 4 = 5.
  EXPECT_EQ(data[0], 110);
  EXPECT_EQ(data[1], 210);
  EXPECT_EQ(data[2], 111);
  EXPECT_EQ(data[5], 212);
  // The first index runs 1..2, so 3 is outside even though offset 2 exists in memory.
  LONG outside[] = {3, 10};
  LONG value = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, outside, &value), DISP_E_BADINDEX);

  // Redim grows the last dimension.
  SAFEARRAYBOUND more{4, 10};
  // The last dimension becomes 10..13. As it varies slowest, new elements go after the old ones
  // and (2, 12) stays at offset 5.
  ASSERT_EQ(SafeArrayRedim(psa, &more), S_OK);
  LONG kept[] = {2, 12};
  ASSERT_EQ(SafeArrayGetElement(psa, kept, &value), S_OK);
  EXPECT_EQ(value, 212);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

}  // namespace

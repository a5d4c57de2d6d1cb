/*
 * Checks who owns what when VARIANTs are cleared and copied by VariantClear, VariantCopy and
 * VariantCopyInd. FakeObject's reference count does the bookkeeping: it stands at one for the
 * test's own object, and the tests state what it must be after a step. BSTRs and arrays have no
 * such count, so a copy is shown to be separate by its different pointer. A VARIANT is a plain
 * struct without a destructor, so what a test puts in one must be cleared or freed by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeObject.h"
#include "OleAuto.h"

namespace {

using qn::test::FakeObject;

// Stores the pointer without AddRef. The caller either adds the reference that a later
// VariantClear will release, or treats the result as borrowed and never clears it.
VARIANT Unknown(IUnknown* p) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = p;
  return v;
}

TEST(VariantTest, ClearReleasesOnlyWhatItOwns) {
  FakeObject object;
  VARIANT v = Unknown(&object);
  object.AddRef();  // the reference the variant owns
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object.Refs(), 1u);

  // By-ref forms point at the caller's data and release nothing.
  IUnknown* held = &object;
  v.vt = VT_UNKNOWN | VT_BYREF;
  v.ppunkVal = &held;
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(object.Refs(), 1u);

  BSTR text = SysAllocString(u"caller's");
  v.vt = VT_BSTR | VT_BYREF;
  v.pbstrVal = &text;
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(std::u16string(text), u"caller's");
  SysFreeString(text);

  // A locked array is not destroyed, and the variant keeps it.
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
  // The refused clear has to leave vt and parray as they were, because v holds the only pointer to
  // the array for the unlock and the second clear.
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(VariantTest, InvalidTypesAreRefused) {
  // VT_VARIANT is valid only together with by-ref or array, VT_EMPTY and VT_NULL have no data to
  // point at or to put in an array, and VT_VECTOR belongs to property sets, not to a VARIANT.
  const VARTYPE bad[] = {VT_VARIANT, VT_EMPTY | VT_BYREF, VT_NULL | VT_ARRAY, VT_I4 | VT_VECTOR, 0x0FFF, VT_VOID};
  for (VARTYPE vt : bad) {
    SCOPED_TRACE(vt);
    VARIANT v;
    VariantInit(&v);
    // The test sets the type alone and no value, so the type must be refused before the value is
    // used as a pointer.
    v.vt = vt;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_EQ(VariantCopy(&copy, &v), DISP_E_BADVARTYPE);
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantTest, CopyOwnsItsBstrInterfaceAndArray) {
  FakeObject object;
  // With a NUL in the middle, a copy that stopped at the terminator would hold one character
  // instead of three.
  const OLECHAR withNul[] = {u'x', 0, u'y'};

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(withNul, 3);
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal, SysStringLen(copy.bstrVal)), std::u16string(withNul, 3));

  // Copying over a variant releases what it held before (the BSTR above).
  VARIANT unk = Unknown(&object);
  // unk borrows its pointer and is never cleared, so the count rises from 1 to 2 for the copy
  // alone.
  ASSERT_EQ(VariantCopy(&copy, &unk), S_OK);
  EXPECT_EQ(copy.vt, VT_UNKNOWN);
  EXPECT_EQ(object.Refs(), 2u);
  ASSERT_EQ(VariantCopy(&copy, &copy), S_OK);  // self-copy changes nothing
  EXPECT_EQ(object.Refs(), 2u);

  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_UNKNOWN;
  array.parray = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG i = 1;
  // The array takes its own reference, the third. Element 0 stays null, so the copy and the clear
  // below also meet an empty slot.
  ASSERT_EQ(SafeArrayPutElement(array.parray, &i, &object), S_OK);
  EXPECT_EQ(object.Refs(), 3u);
  ASSERT_EQ(VariantCopy(&copy, &array), S_OK);  // releases the variant's reference, adds the copy's
  EXPECT_NE(copy.parray, array.parray);
  EXPECT_EQ(object.Refs(), 3u);
  VariantClear(&array);
  EXPECT_EQ(object.Refs(), 2u);
  VariantClear(&copy);
  EXPECT_EQ(object.Refs(), 1u);
  VariantClear(&text);
}

TEST(VariantTest, CopyIndTakesTheReferencedValue) {
  FakeObject object;
  LONG number = 7;
  BSTR text = SysAllocString(u"abc");
  IUnknown* unk = &object;
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I2;
  inner.iVal = -3;

  // The expected type is the source type without VT_BYREF, except in the VT_VARIANT row, where the
  // result takes the type of inner, VT_I2.
  struct Case {
    VARTYPE vt;
    void* ref;
    VARTYPE expected;
  } cases[] = {
      {VT_I4 | VT_BYREF, &number, VT_I4},        {VT_BSTR | VT_BYREF, &text, VT_BSTR},
      {VT_UNKNOWN | VT_BYREF, &unk, VT_UNKNOWN}, {VT_ARRAY | VT_UI1 | VT_BYREF, &bytes, VT_ARRAY | VT_UI1},
      {VT_VARIANT | VT_BYREF, &inner, VT_I2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = c.vt;
    // byref is the untyped pointer of the union, so one assignment serves the rows of every type.
    ref.byref = c.ref;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
    EXPECT_EQ(out.vt, c.expected);
    switch (c.expected) {
      case VT_I4:
        EXPECT_EQ(out.lVal, 7);
        break;
      case VT_I2:
        EXPECT_EQ(out.iVal, -3);
        break;
      case VT_BSTR:
        EXPECT_NE(out.bstrVal, text);
        EXPECT_EQ(std::u16string(out.bstrVal), u"abc");
        break;
      case VT_UNKNOWN:
        EXPECT_EQ(object.Refs(), 2u);
        break;
      default:
        EXPECT_NE(out.parray, bytes);
        break;
    }
    VariantClear(&out);
    // In place, the reference becomes an owned value.
    ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);
    EXPECT_EQ(ref.vt, c.expected);
    // ref now owns a copy, so this frees the copy and not the locals. text and bytes stay valid
    // for the frees at the end, and the object's count can return to 1.
    VariantClear(&ref);
  }
  EXPECT_EQ(object.Refs(), 1u);

  // A reference to a reference of a VARIANT is refused.
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_VARIANT | VT_BYREF;
  outer.pvarVal = &inner;
  VARIANT twice;
  VariantInit(&twice);
  twice.vt = VT_VARIANT | VT_BYREF;
  twice.pvarVal = &outer;
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantCopyInd(&out, &twice), E_INVALIDARG);

  SysFreeString(text);
  SafeArrayDestroy(bytes);
}

}  // namespace

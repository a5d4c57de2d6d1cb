// CComPtr, CComQIPtr, CComBSTR and CComVariant.
#include <gtest/gtest.h>

#include "Atl.h"
#include "AtlTestInterfaces.h"

namespace {

// Counts its references; never deleted (lives on the test's stack).
class CountedValue final : public IAtlTestValue {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Both identifiers give the same address, which keeps the object's COM identity.
    if (riid == IID_IUnknown || riid == IAtlTestValue::kIID) {
      *ppv = static_cast<IAtlTestValue*>(this);
      // A pointer handed out by QueryInterface carries a reference that the caller must release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetValue(LONG* p) override {
    *p = 1;
    return S_OK;
  }
  STDMETHODIMP SetValue(LONG) override { return S_OK; }
  // Starts at zero rather than one, so the count equals the references held by the pointers under
  // test.
  ULONG refs = 0;
};

TEST(CComPtrTest, HoldsExactlyOneReferencePerPointer) {
  CountedValue object;
  {
    CComPtr<IAtlTestValue> a(&object);
    CComPtr<IAtlTestValue> b(a);
    EXPECT_EQ(object.refs, 2u);
    // The move hands over b's reference and leaves b empty, so the count stays at 2.
    CComPtr<IAtlTestValue> c(std::move(b));
    EXPECT_EQ(object.refs, 2u);
    c = a;  // the same pointer: no change
    EXPECT_EQ(object.refs, 2u);
    IAtlTestValue** out = &c;  // an out argument releases what was held
    EXPECT_EQ(*out, nullptr);
    // Only a still holds the object: b was emptied by the move and c by the line above.
    EXPECT_EQ(object.refs, 1u);

    CComQIPtr<IAtlTestValue> viaQi(static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.refs, 2u);
    // The object refuses this interface, so the pointer ends up null and takes no reference.
    CComQIPtr<IAtlTestName> none(static_cast<IUnknown*>(&object));
    EXPECT_FALSE(none);
    EXPECT_EQ(object.refs, 2u);
    // Detach gives up the pointer without releasing it. The reference now belongs to the raw
    // pointer and must be released by hand, or the final count would be 1.
    IAtlTestValue* detached = viaQi.Detach();
    EXPECT_EQ(object.refs, 2u);
    detached->Release();
  }
  EXPECT_EQ(object.refs, 0u);
}

TEST(CComBSTRTest, KeepsEmbeddedNulsAndCopiesOnDemand) {
  // The length is given explicitly; without it the string would end at the embedded null and hold
  // only "a".
  const std::u16string text(u"a\0b", 3);
  CComBSTR s(text);
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.View(), text);
  CComBSTR copy(s);
  // Each CComBSTR frees its own string, so a copy must have its own buffer.
  EXPECT_NE(copy.m_str, s.m_str);
  EXPECT_TRUE(copy == s);

  copy.Append(u"cd");
  EXPECT_EQ(copy.View(), std::u16string(u"a\0bcd", 5));
  copy += copy;  // appending itself reads it before replacing it
  EXPECT_EQ(copy.Length(), 10u);

  BSTR out = nullptr;
  EXPECT_EQ(s.CopyTo(&out), S_OK);
  // SysStringLen reads the stored length and does not search for a terminator, so the embedded
  // null counts.
  EXPECT_EQ(SysStringLen(out), 3u);
  SysFreeString(out);
  EXPECT_EQ(s.CopyTo(nullptr), E_POINTER);

  CComBSTR empty;
  EXPECT_EQ(empty.m_str, nullptr);
  // A null BSTR counts as an empty string in comparisons.
  EXPECT_TRUE(empty == u"");
  empty.Append(u"");
  EXPECT_NE(empty.m_str, nullptr);  // appending makes an empty string, not a null one
}

TEST(CComVariantTest, OwnsItsValueAndItsReferences) {
  CountedValue object;
  {
    CComVariant unk(static_cast<IUnknown*>(&object));
    EXPECT_EQ(unk.vt, VT_UNKNOWN);
    EXPECT_EQ(object.refs, 1u);
    CComVariant copy(unk);
    EXPECT_EQ(object.refs, 2u);
    // Assigning over the copy releases the reference it held, leaving only the one in unk.
    copy = CComVariant(5);
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(object.refs, 1u);

    VARIANT out;
    VariantInit(&out);
    // Detach moves the value without a new reference, so out becomes the owner and VariantClear
    // drops the last one.
    EXPECT_EQ(unk.Detach(&out), S_OK);
    EXPECT_EQ(unk.vt, VT_EMPTY);
    EXPECT_EQ(object.refs, 1u);
    VariantClear(&out);
    EXPECT_EQ(object.refs, 0u);
  }

  // The C++ argument type picks the variant type. A date is stored as a double, so it has to be
  // named explicitly.
  const struct {
    CComVariant value;
    VARTYPE vt;
  } cases[] = {
      {CComVariant(true), VT_BOOL},    {CComVariant(LONG{3}), VT_I4},        {CComVariant(ULONG{3}), VT_UI4},
      {CComVariant(3.5), VT_R8},       {CComVariant(1.0, VT_DATE), VT_DATE}, {CComVariant(LONGLONG{3}), VT_I8},
      {CComVariant(u"text"), VT_BSTR}, {CComVariant(BYTE{1}), VT_UI1},       {CComVariant(SHORT{1}), VT_I2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.vt, c.vt);
  // VARIANT_TRUE is -1, not 1, so a bool must be converted and not just copied.
  EXPECT_EQ(cases[0].value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(std::u16string_view(cases[6].value.bstrVal), u"text");

  CComVariant number(LONG{42});
  EXPECT_EQ(number.ChangeType(VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string_view(number.bstrVal), u"42");
}

}  // namespace

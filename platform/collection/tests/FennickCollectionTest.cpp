// The collection object as its users reach it: registered, created by CLSID,
// run, filled with Add and walked through IEnumVARIANT.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Atl.h"
#include "FennickCollection.h"
#include "TempMachineRoot.h"
#include "ServerRegistration.h"

namespace {

const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("collection");

// Counts its references; lives on the test's stack.
class Counted final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Never deletes, so a test can still read refs after the last reference is gone.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 0;
};

class FennickCollectionTest : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, because activation by CLSID needs the server registered.
  static void SetUpTestSuite() { ASSERT_EQ(qn::test::RegisterServerLibrary(QN_COLLECTION_LIBRARY), S_OK); }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // As the system's callers do: widest context, run, then the interface.
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(unknown.CoCreateInstance(CLSID_FennickCollection, nullptr, CLSCTX_ALL), S_OK);
    ASSERT_EQ(OleRun(unknown), S_OK);
    ASSERT_EQ(unknown.QueryInterface(&m_collection), S_OK);
  }
  void TearDown() override {
    // Released by hand because the member itself is destroyed only after TearDown, when COM is
    // already uninitialised for this thread.
    m_collection.Release();
    CoUninitialize();
  }

  void AddLongs(std::initializer_list<LONG> values) {
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    for (LONG v : values) ASSERT_EQ(m_collection->Add(CComVariant(v)), S_OK);
  }

  // The I4 values the enumerator gives one at a time until it says S_FALSE.
  static std::vector<LONG> Drain(IEnumVARIANT* e) {
    std::vector<LONG> values;
    for (;;) {
      CComVariant item;
      // Starts at a value Next(1) cannot report, so a call that leaves the count unwritten fails
      // the checks below.
      ULONG fetched = 99;
      HRESULT hr = e->Next(1, &item, &fetched);
      if (hr == S_FALSE) {
        EXPECT_EQ(fetched, 0u);
        return values;
      }
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(fetched, 1u);
      // Any other result ends the walk as well, since an enumerator that keeps failing would loop
      // here forever.
      if (hr != S_OK) return values;
      // An item of another type becomes -1, a value no test adds, so the comparison in the caller
      // fails.
      values.push_back(item.vt == VT_I4 ? item.lVal : -1);
    }
  }

  CComPtr<IFennickCollection> m_collection;
};

TEST_F(FennickCollectionTest, TheObjectEnumeratesWhatWasAddedInOrder) {
  AddLongs({3, 1, 2});
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(m_collection.QueryInterface(&e), S_OK);
  EXPECT_EQ(Drain(e), (std::vector<LONG>{3, 1, 2}));
  EXPECT_EQ(Drain(e), std::vector<LONG>{});  // stays at the end
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(Drain(e), (std::vector<LONG>{3, 1, 2}));
}

TEST_F(FennickCollectionTest, NextSkipAndCloneFollowTheEnumeratorRules) {
  AddLongs({10, 11, 12, 13});
  CComPtr<IUnknown> unknown;
  ASSERT_EQ(m_collection->_NewEnum(&unknown), S_OK);
  CComQIPtr<IEnumVARIANT> e(unknown);
  ASSERT_TRUE(e);

  // Left uninitialised on purpose of the contract: Next initialises each element before copying
  // into it, and the three calls below that fetch nothing do not touch the array.
  VARIANT items[3];
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(3, items, nullptr), E_POINTER);  // more than one needs a count
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(e->Next(0, items, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);

  // The cursor moves from 0 to 2 and the clone starts there, so both have 12 and 13 still to give.
  EXPECT_EQ(e->Skip(2), S_OK);
  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Next(3, items, &fetched), S_FALSE);  // two left
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(items[0].lVal, 12);
  EXPECT_EQ(items[1].lVal, 13);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&items[i]);

  EXPECT_EQ(Drain(clone), (std::vector<LONG>{12, 13}));  // from where it was cloned
  EXPECT_EQ(clone->Reset(), S_OK);
  // Five is more than the four items, so the cursor stops at 4 and the next Drain finds nothing.
  EXPECT_EQ(clone->Skip(5), S_FALSE);
  EXPECT_EQ(Drain(clone), std::vector<LONG>{});
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);

  // Enumerators keep their own cursors; the object's own cursor is untouched.
  CComPtr<IEnumVARIANT> own;
  ASSERT_EQ(m_collection.QueryInterface(&own), S_OK);
  EXPECT_EQ(Drain(own), (std::vector<LONG>{10, 11, 12, 13}));
}

TEST_F(FennickCollectionTest, ItemsKeepTheirOwnReferencesAndCopies) {
  Counted object;
  LONG referenced = 5;
  {
    CComVariant unk(static_cast<IUnknown*>(&object));
    ASSERT_EQ(m_collection->Add(unk), S_OK);
  }
  // The CComVariant held a reference too, but gave it back at the end of its scope.
  EXPECT_EQ(object.refs, 1u);  // the collection's own reference

  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_I4 | VT_BYREF;
  byRef.plVal = &referenced;
  ASSERT_EQ(m_collection->Add(byRef), S_OK);
  referenced = 6;  // the collection copied the value, not the reference
  ASSERT_EQ(m_collection->Add(CComVariant(u"text")), S_OK);

  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(m_collection.QueryInterface(&e), S_OK);
  VARIANT items[3];
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(3, items, &fetched), S_OK);
  EXPECT_EQ(items[0].vt, VT_UNKNOWN);
  EXPECT_EQ(items[0].punkVal, &object);
  // One reference is the collection's and one belongs to the copy in items[0], which the
  // VariantClear loop below releases.
  EXPECT_EQ(object.refs, 2u);
  EXPECT_EQ(items[1].vt, VT_I4);
  EXPECT_EQ(items[1].lVal, 5);
  EXPECT_EQ(std::u16string_view(items[2].bstrVal), u"text");
  for (auto& item : items) VariantClear(&item);

  // Both pointers refer to the same object, so both must go before its items are destroyed and the
  // count can fall to 0. This also has to happen while the Counted object is still in scope.
  e.Release();
  m_collection.Release();
  EXPECT_EQ(object.refs, 0u);
}

TEST_F(FennickCollectionTest, LateBoundCallersAddAndEnumerate) {
  CComQIPtr<IDispatch> dispatch(m_collection);
  ASSERT_TRUE(dispatch);
  DISPID add = DISPID_UNKNOWN;
  // The method is declared as Add; the lower-case spelling checks that names are looked up without
  // regard to case, as late-bound callers expect.
  LPOLESTR name = const_cast<LPOLESTR>(u"add");
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &add), S_OK);
  CComVariant value(LONG{42});
  DISPPARAMS args{&value, nullptr, 1, 0};
  ASSERT_EQ(dispatch->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &args, nullptr, nullptr, nullptr), S_OK);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant result;
  // Reaches _NewEnum by its reserved DISPID instead of by name, with the method and property-get
  // flags combined so that either kind of member matches.
  ASSERT_EQ(dispatch->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                             nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_UNKNOWN);
  // The result carries only an IUnknown, so the enumerator interface has to be queried for.
  CComQIPtr<IEnumVARIANT> e(result.punkVal);
  ASSERT_TRUE(e);
  EXPECT_EQ(Drain(e), std::vector<LONG>{42});
}

}  // namespace

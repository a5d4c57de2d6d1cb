// Object roots, wrappers, interface maps, aggregation and class factories,
// without the registry.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "Atl.h"
#include "AtlTestInterfaces.h"

namespace {

constexpr CLSID CLSID_AtlTestObject = {0x5A0C61E1, 0x8F3B, 0x4C11, {0x9A, 0x41, 0x10, 0x22, 0x33, 0x44, 0x56, 0x01}};

// Records what the CTestObject family goes through. fail chooses how FinalConstruct ends and stays
// in force until a test changes it.
struct Counters {
  int constructs = 0;
  int finalReleases = 0;
  int destroyed = 0;
  enum class Fail { None, Return, ThrowComError, ThrowOther } fail = Fail::None;
};
// Global because the objects are made by creators and factories, which leave a test no way to pass
// anything in.
Counters g_counts;

// A plain object with two interfaces. FinalRelease takes and drops a reference
// on itself, which must not destroy it a second time.
class CTestObject : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CTestObject, &CLSID_AtlTestObject>,
                    public IAtlTestValue,
                    public IAtlTestName {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CTestObject)
    COM_INTERFACE_ENTRY(IAtlTestValue)
    COM_INTERFACE_ENTRY(IAtlTestName)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // Counted before the switch, so a failed attempt shows up too; the singleton test relies on
    // that.
    ++g_counts.constructs;
    switch (g_counts.fail) {
      case Counters::Fail::Return:
        return E_ACCESSDENIED;
      case Counters::Fail::ThrowComError:
        // Leaves by an exception, so control does not run on into the next case.
        AtlThrow(E_INVALIDARG);
      case Counters::Fail::ThrowOther:
        throw std::bad_alloc();
      case Counters::Fail::None:
        break;
    }
    return S_OK;
  }
  void FinalRelease() {
    // Counted before the AddRef and Release pair below, so a second pass through FinalRelease
    // would give 2 where the tests expect 1.
    ++g_counts.finalReleases;
    IAtlTestValue* self = this;
    self->AddRef();
    self->Release();
  }
  // Kept apart from finalReleases so that the tests can see the destruction itself, also for an
  // object whose FinalConstruct failed.
  ~CTestObject() { ++g_counts.destroyed; }

  STDMETHODIMP GetValue(LONG* pValue) override {
    *pValue = m_value;
    return S_OK;
  }
  STDMETHODIMP SetValue(LONG value) override {
    m_value = value;
    return S_OK;
  }
  STDMETHODIMP GetName(BSTR* pName) override {
    // CComBSTR throws when it cannot allocate; ComGuard turns that into an HRESULT, so no
    // exception crosses the interface.
    return qn::ComGuard([&] { return CComBSTR(u"test").CopyTo(pName); });
  }

  LONG m_value = 0;
};

// Aggregates a CTestObject and hands out its IAtlTestValue as its own.
class COuterObject : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<COuterObject>,
                     public IAtlTestOuter {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(COuterObject)
  BEGIN_COM_MAP(COuterObject)
    COM_INTERFACE_ENTRY(IAtlTestOuter)
    COM_INTERFACE_ENTRY_AGGREGATE(IAtlTestValue::kIID, m_spInner)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // Passing GetUnknown makes this object the controlling one. An aggregated creation has to ask
    // for IUnknown, and what lands in m_spInner is the inner object's own, non-delegating one.
    return CTestObject::_CreatorClass::CreateInstance(GetUnknown(), IID_IUnknown, reinterpret_cast<void**>(&m_spInner));
  }
  // Drops the inner object while the outer one it delegates to still exists.
  void FinalRelease() { m_spInner.Release(); }

  // Lets a test reach the inner object past the outer interface map.
  STDMETHODIMP GetInner(IUnknown** ppInner) override { return m_spInner.CopyTo(ppInner); }

  CComPtr<IUnknown> m_spInner;
};

// A class that works alone and aggregated.
class CPolyObject : public CTestObject {
 public:
  DECLARE_POLY_AGGREGATABLE(CPolyObject)
};

// Inherits the counting and the failure switch, so the tests can tell how often the one instance
// was constructed.
class CSingletonObject : public CTestObject {
 public:
  DECLARE_CLASSFACTORY_SINGLETON(CSingletonObject)
};

class AtlObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_counts = {};
    // The count is global to the test program, so it is compared with a starting value instead of
    // zero. TearDown runs after the test's own pointers are gone and thereby catches an object
    // left alive.
    m_locksBefore = CAtlModule::GetLockCount();
  }
  void TearDown() override { EXPECT_EQ(CAtlModule::GetLockCount(), m_locksBefore); }

  // Goes straight to the class's creators, without the object map. A call makes a new factory, so
  // a singleton factory starts without an instance.
  template <class T>
  static CComPtr<IClassFactory> FactoryOf() {
    CComPtr<IClassFactory> factory;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(T::_ClassFactoryCreatorClass::CreateInstance(&T::_CreatorClass::CreateInstance, IID_IClassFactory,
                                                           reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }

  // Two interface pointers belong to the same COM object exactly when their IUnknown pointers are
  // equal.
  static IUnknown* Identity(IUnknown* p) {
    CComPtr<IUnknown> unk;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    return unk;  // the pointer only: compared, not used
  }

  LONG m_locksBefore = 0;
};

TEST_F(AtlObjectTest, QueryInterfaceFollowsTheMapAndTheLastReleaseRunsFinalReleaseOnce) {
  CComPtr<IAtlTestValue> value;
  ASSERT_EQ(CTestObject::CreateInstance(&value), S_OK);
  EXPECT_EQ(g_counts.constructs, 1);
  EXPECT_EQ(CAtlModule::GetLockCount(), m_locksBefore + 1);  // a live object holds its module

  CComPtr<IAtlTestName> name;
  ASSERT_EQ(value.QueryInterface(&name), S_OK);
  // The two interfaces are different base subobjects, yet both lead to the map's first entry for
  // IUnknown.
  EXPECT_EQ(Identity(name), Identity(value));
  // IAtlTestValue is that first entry, so the identity has the same address as the IAtlTestValue
  // pointer.
  EXPECT_EQ(static_cast<void*>(Identity(value)), static_cast<void*>(static_cast<IAtlTestValue*>(value)));

  // Starts as a value that is not null, to show that a failed query clears it.
  IAtlTestOuter* missing = reinterpret_cast<IAtlTestOuter*>(0x1);
  EXPECT_EQ(value->QueryInterface(IAtlTestOuter::kIID, reinterpret_cast<void**>(&missing)), E_NOINTERFACE);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(value->QueryInterface(IAtlTestName::kIID, nullptr), E_POINTER);

  // One of two references goes, so nothing may be finalised yet; the release of value is the last
  // one.
  name.Release();
  EXPECT_EQ(g_counts.finalReleases, 0);
  value.Release();
  EXPECT_EQ(g_counts.finalReleases, 1);
  EXPECT_EQ(g_counts.destroyed, 1);
}

TEST_F(AtlObjectTest, FailedFinalConstructFailsCreationWithItsCode) {
  const struct {
    Counters::Fail fail;
    HRESULT expected;
  } cases[] = {
      {Counters::Fail::Return, E_ACCESSDENIED},
      {Counters::Fail::ThrowComError, E_INVALIDARG},
      {Counters::Fail::ThrowOther, E_UNEXPECTED},
  };
  for (const auto& c : cases) {
    // SetUp ran only once for the three cases, so the counts start afresh here.
    g_counts = {};
    g_counts.fail = c.fail;
    CComPtr<IClassFactory> factory = FactoryOf<CTestObject>();
    IAtlTestValue* value = reinterpret_cast<IAtlTestValue*>(0x1);
    // The std::bad_alloc of the last case is expected as E_UNEXPECTED, not as E_OUTOFMEMORY.
    EXPECT_EQ(factory->CreateInstance(nullptr, IAtlTestValue::kIID, reinterpret_cast<void**>(&value)), c.expected);
    EXPECT_EQ(value, nullptr);
    // The object was already built when FinalConstruct failed, so the creator has to destroy it.
    EXPECT_EQ(g_counts.destroyed, 1);
  }
}

TEST_F(AtlObjectTest, AnAggregatedObjectDelegatesToItsOuterObject) {
  CComPtr<IAtlTestOuter> outer;
  ASSERT_EQ(COuterObject::CreateInstance(&outer), S_OK);
  CComPtr<IAtlTestValue> value;
  // The outer map's aggregate entry passes this query to the inner object, so value points into
  // the inner object.
  ASSERT_EQ(outer.QueryInterface(&value), S_OK);
  EXPECT_EQ(value->SetValue(7), S_OK);
  EXPECT_EQ(Identity(value), Identity(outer));  // one object to its clients

  // The inner interfaces answer the outer object's interfaces and count on it.
  CComPtr<IAtlTestOuter> back;
  // Asked through the inner interface but answered from the outer map, where IAtlTestOuter is
  // found.
  ASSERT_EQ(value.QueryInterface(&back), S_OK);
  EXPECT_EQ(back, outer);
  CComPtr<IAtlTestName> innerOnly;
  EXPECT_EQ(value.QueryInterface(&innerOnly), E_NOINTERFACE);  // the outer map does not pass it on

  // The inner object's own IUnknown does not delegate.
  CComPtr<IUnknown> inner;
  ASSERT_EQ(outer->GetInner(&inner), S_OK);
  EXPECT_NE(inner, Identity(outer));
  // The same query that failed just above succeeds here, because the inner object's own IUnknown
  // searches the inner map.
  ASSERT_EQ(inner.QueryInterface(&innerOnly), S_OK);
  // Both extra pointers are dropped first, so that the counts below depend on back, outer and
  // value alone.
  innerOnly.Release();
  inner.Release();

  back.Release();
  // From here value is the only pointer left. It lies in the inner object but its reference counts
  // on the outer one, so its release ends both.
  outer.Release();
  EXPECT_EQ(g_counts.finalReleases, 0);  // the value pointer keeps the whole aggregate
  value.Release();
  EXPECT_EQ(g_counts.finalReleases, 1);
  EXPECT_EQ(g_counts.destroyed, 1);
}

TEST_F(AtlObjectTest, FactoriesApplyTheAggregationRules) {
  CComPtr<IAtlTestOuter> outer;
  ASSERT_EQ(COuterObject::CreateInstance(&outer), S_OK);
  // The outer object is passed to each factory as controlling unknown. Success needs both a class
  // that can be aggregated and a request for IUnknown.
  const struct {
    CComPtr<IClassFactory> factory;
    REFIID riid;
    HRESULT expected;
  } cases[] = {
      {FactoryOf<CTestObject>(), IAtlTestValue::kIID, CLASS_E_NOAGGREGATION},  // must ask for IUnknown
      {FactoryOf<CTestObject>(), IID_IUnknown, S_OK},
      {FactoryOf<COuterObject>(), IID_IUnknown, CLASS_E_NOAGGREGATION},  // not aggregatable
      {FactoryOf<CSingletonObject>(), IID_IUnknown, CLASS_E_NOAGGREGATION},
      {FactoryOf<CPolyObject>(), IID_IUnknown, S_OK},
  };
  for (const auto& c : cases) {
    IUnknown* created = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(c.factory->CreateInstance(outer, c.riid, reinterpret_cast<void**>(&created)), c.expected);
    if (SUCCEEDED(c.expected)) {
      ASSERT_NE(created, nullptr);
      CComPtr<IAtlTestOuter> viaInner;
      // created is the non-delegating IUnknown and sees only the inner map, which lacks
      // IAtlTestOuter.
      EXPECT_EQ(created->QueryInterface(IAtlTestOuter::kIID, reinterpret_cast<void**>(&viaInner)), E_NOINTERFACE);
      CComPtr<IAtlTestValue> value;
      ASSERT_EQ(created->QueryInterface(IAtlTestValue::kIID, reinterpret_cast<void**>(&value)), S_OK);
      EXPECT_EQ(value.QueryInterface(&viaInner), S_OK);  // delegates to the outer object
      EXPECT_EQ(viaInner, outer);
      // The order matters: value's Release is called through the inner object and passed on to the
      // outer one, so the inner object must still exist. Releasing created, which ends it, comes
      // last.
      viaInner.Release();
      value.Release();
      created->Release();
    } else {
      EXPECT_EQ(created, nullptr);
    }
  }
}

TEST_F(AtlObjectTest, APolyObjectAloneIsItsOwnControllingUnknown) {
  CComPtr<IClassFactory> factory = FactoryOf<CPolyObject>();
  CComPtr<IAtlTestValue> value;
  // The same class that was aggregated in the previous test is made with no outer object here, and
  // must answer with its own identity and count its own references.
  ASSERT_EQ(factory->CreateInstance(nullptr, IAtlTestValue::kIID, reinterpret_cast<void**>(&value)), S_OK);
  CComPtr<IAtlTestName> name;
  ASSERT_EQ(value.QueryInterface(&name), S_OK);
  EXPECT_EQ(Identity(name), Identity(value));
  name.Release();
  value.Release();
  EXPECT_EQ(g_counts.finalReleases, 1);
}

TEST_F(AtlObjectTest, TheSingletonFactoryHandsOutOneInstanceAndRemembersAFailure) {
  {
    CComPtr<IClassFactory> factory = FactoryOf<CSingletonObject>();
    CComPtr<IAtlTestValue> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IAtlTestValue::kIID, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IAtlTestValue::kIID, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(g_counts.constructs, 1);
    first.Release();
    second.Release();
    // Both clients are gone, but the factory still holds its reference; the instance ends when the
    // factory does, at the closing brace.
    EXPECT_EQ(g_counts.finalReleases, 0);  // the factory keeps the instance
  }
  EXPECT_EQ(g_counts.finalReleases, 1);

  g_counts = {};
  g_counts.fail = Counters::Fail::Return;
  CComPtr<IClassFactory> failing = FactoryOf<CSingletonObject>();
  // The first pass fails in FinalConstruct. The second runs with the failure switched off and must
  // still get E_ACCESSDENIED, with constructs staying at 1.
  for (int i = 0; i < 2; ++i) {
    CComPtr<IAtlTestValue> value;
    EXPECT_EQ(failing->CreateInstance(nullptr, IAtlTestValue::kIID, reinterpret_cast<void**>(&value)), E_ACCESSDENIED);
    g_counts.fail = Counters::Fail::None;  // a later attempt would succeed, but none is made
  }
  EXPECT_EQ(g_counts.constructs, 1);
}

TEST(ComGuardTest, ComErrorsAnswerTheirCodeAndAnythingElseIsUnexpected) {
  // A callable that returns nothing counts as success.
  EXPECT_EQ(qn::ComGuard([] {}), S_OK);
  // Success codes other than S_OK come through unchanged.
  EXPECT_EQ(qn::ComGuard([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(qn::ComGuard([]() -> HRESULT { AtlThrow(E_ACCESSDENIED); }), E_ACCESSDENIED);
  // Check raises a failed HRESULT as a COM error, so the code survives the trip.
  EXPECT_EQ(qn::ComGuard([]() -> HRESULT { return qn::Check(E_POINTER); }), E_POINTER);
  EXPECT_EQ(qn::ComGuard([]() -> HRESULT { throw std::bad_alloc(); }), E_UNEXPECTED);
  EXPECT_EQ(qn::ComGuard([]() -> HRESULT { throw std::runtime_error("x"); }), E_UNEXPECTED);
  EXPECT_EQ(qn::ComGuard([]() -> HRESULT { throw 42; }), E_UNEXPECTED);
  EXPECT_EQ(qn::ComGuard([]() -> HRESULT { AtlThrow(S_OK); }), E_UNEXPECTED);  // never reported as success
}

}  // namespace

// The connection-point helpers as an event-raising object embeds them.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "ConnectionPointContainer.h"
#include "TestInterfaces.h"

namespace {

// The outgoing interface of the test source.
struct ITestEvents : IUnknown {
  // Differs from ITestValue::kIID in its last byte alone (0x10 against 0x01), which is enough for
  // QueryInterface and FindConnectionPoint to tell the two interfaces apart.
  static constexpr IID kIID = {0x6A1C2E90, 0x3B7D, 0x4C1E, {0x9F, 0x10, 0x2D, 0x5E, 0x41, 0x77, 0xA0, 0x10}};
  STDMETHOD(OnEvent)(LONG value) = 0;

 protected:
  // Protected and non-virtual, so that no one can delete an object through the interface; its
  // lifetime goes through Release.
  ~ITestEvents() = default;
};

// An event source with two connection points. It is created with one reference that belongs to its
// creator, and the private destructor forces it onto the heap, where the last Release deletes it.
class Source final : public ITestValue, public qn::ConnectionPointContainer {
 public:
  explicit Source(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    // The object has more than one IUnknown base, so IUnknown is always answered through
    // ITestValue. COM identity needs the same pointer on every query.
    if (riid == IID_IUnknown || riid == ITestValue::kIID) {
      *ppvObject = static_cast<ITestValue*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
      *ppvObject = static_cast<IConnectionPointContainer*>(this);
    } else {
      *ppvObject = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_refs no longer exists once the object has deleted
    // itself.
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
  }
  STDMETHODIMP GetValue(LONG* value) override {
    *value = 0;
    return S_OK;
  }

  void Raise(LONG value) {
    // The container's point picks the sinks and passes each one as ITestEvents; what OnEvent
    // returns is dropped, so one sink's result does not stop the others.
    m_events.ForEachSinkAs<ITestEvents>([&](ITestEvents* sink) { sink->OnEvent(value); });
  }
  ULONG Refs() const { return m_refs; }

 private:
  // Lets a test see the moment of destruction. The counter is borrowed and has to outlive the
  // source.
  ~Source() { ++*m_destroyed; }
  std::atomic<ULONG> m_refs{1};
  std::atomic<int>* const m_destroyed;
  // Members are initialised in declaration order, after the bases, so the event point is added
  // first and the value point second. EnumeratesConnectionsAndPoints relies on that order.
  qn::ConnectionPoint& m_events = AddConnectionPoint(ITestEvents::kIID);
  qn::ConnectionPoint& m_values = AddConnectionPoint(ITestValue::kIID);
};

// A recording sink. Its count starts at one for the test itself, so a count of two means that one
// connection holds it, and reaching zero deletes nothing.
class Sink final : public ITestEvents {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
    if (riid == IID_IUnknown || riid == ITestEvents::kIID) {
      *ppvObject = static_cast<ITestEvents*>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
  STDMETHODIMP OnEvent(LONG value) override {
    // Recorded before the sink disconnects, so the event during which it leaves still counts as
    // received.
    received.push_back(value);
    // A sink may end its own connection from inside the event.
    if (unadviseOnEvent != nullptr) unadviseOnEvent->Unadvise(cookie);
    return S_OK;
  }

  std::atomic<ULONG> refs{1};
  std::vector<LONG> received;
  // Borrowed, without a reference of its own. The cookie has to be set along with it before the
  // next event, since OnEvent passes both to Unadvise.
  IConnectionPoint* unadviseOnEvent = nullptr;
  DWORD cookie = 0;
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  // The fixture holds two separate references, one on the source and one on its event point, and
  // each is released on its own.
  void SetUp() override {
    m_source = new Source(&m_destroyed);
    ASSERT_EQ(m_source->FindConnectionPoint(ITestEvents::kIID, &m_point), S_OK);
  }
  void TearDown() override {
    // A test that gives up a reference early sets the pointer to null, which keeps it from being
    // released twice here.
    if (m_point != nullptr) m_point->Release();
    if (m_source != nullptr) m_source->Release();
  }

  std::atomic<int> m_destroyed{0};
  Source* m_source = nullptr;
  IConnectionPoint* m_point = nullptr;
};

TEST_F(ConnectionPointTest, AdvisedSinksReceiveEventsInAdviseOrderUntilUnadvised) {
  Sink first, second;
  DWORD firstCookie = 0, secondCookie = 0;
  ASSERT_EQ(m_point->Advise(&first, &firstCookie), S_OK);
  ASSERT_EQ(m_point->Advise(&second, &secondCookie), S_OK);
  EXPECT_NE(firstCookie, secondCookie);
  // One reference is the test's own, the other belongs to the connection.
  EXPECT_EQ(first.refs, 2u);

  m_source->Raise(1);
  ASSERT_EQ(m_point->Unadvise(firstCookie), S_OK);
  EXPECT_EQ(first.refs, 1u);
  // A cookie ends one connection once; the second attempt finds nothing under it.
  EXPECT_EQ(m_point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
  m_source->Raise(2);
  EXPECT_EQ(first.received, std::vector<LONG>{1});
  EXPECT_EQ(second.received, (std::vector<LONG>{1, 2}));

  // A sink that unadvises itself while the event runs gets no further events.
  second.unadviseOnEvent = m_point;
  second.cookie = secondCookie;
  m_source->Raise(3);
  m_source->Raise(4);
  // Event 3 is recorded and then ends the connection from inside the call, so event 4 no longer
  // arrives.
  EXPECT_EQ(second.received, (std::vector<LONG>{1, 2, 3}));
  EXPECT_EQ(second.refs, 1u);
}

TEST_F(ConnectionPointTest, RefusesWhatItCannotConnect) {
  Sink sink;
  // Starts at a non-zero value so that the zero below shows the refused Advise clearing it.
  DWORD cookie = 5;
  // A valid COM object that answers E_NOINTERFACE for ITestEvents, which is what makes it unfit as
  // a sink here.
  auto* notASink = new TestValueObject(0);
  EXPECT_EQ(m_point->Advise(notASink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  // Zero proves that the refused Advise kept no reference.
  EXPECT_EQ(notASink->Release(), 0u);
  EXPECT_EQ(m_point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(m_point->Advise(&sink, nullptr), E_POINTER);
  // A marker that is never dereferenced; it shows that a failed lookup overwrites the caller's
  // pointer with null.
  IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(0x1);
  EXPECT_EQ(m_source->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ConnectionPointTest, EnumeratesConnectionsAndPoints) {
  Sink first, second;
  DWORD cookies[2] = {};
  ASSERT_EQ(m_point->Advise(&first, &cookies[0]), S_OK);
  ASSERT_EQ(m_point->Advise(&second, &cookies[1]), S_OK);

  IEnumConnections* connections = nullptr;
  ASSERT_EQ(m_point->EnumConnections(&connections), S_OK);
  ASSERT_EQ(m_point->Unadvise(cookies[0]), S_OK);  // the enumeration is a snapshot
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist, so the call delivers both and reports the shortfall as
  // S_FALSE.
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, cookies[0]);
  EXPECT_EQ(data[1].dwCookie, cookies[1]);
  // Each connection handed out carries a reference that the caller has to release.
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  // The fetched count may be left out only when one element is asked for, as the clone does below.
  EXPECT_EQ(connections->Next(2, data, nullptr), E_POINTER);
  IEnumConnections* clone = nullptr;
  ASSERT_EQ(connections->Reset(), S_OK);
  ASSERT_EQ(connections->Skip(1), S_OK);
  // The clone takes over the position as well: after Reset and Skip(1) it stands at index 1, so
  // its first element is the second cookie.
  ASSERT_EQ(connections->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Next(1, data, nullptr), S_OK);
  EXPECT_EQ(data[0].dwCookie, cookies[1]);
  data[0].pUnk->Release();
  // The clone has already delivered the last element, so there is nothing left to skip.
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  clone->Release();
  connections->Release();
  EXPECT_EQ(first.refs, 1u);  // the snapshot let go of the unadvised sink

  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(m_source->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* found[3] = {};
  ASSERT_EQ(points->Next(3, found, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(found[0], m_point);
  IID iid{};
  ASSERT_EQ(found[1]->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, ITestValue::kIID);
  found[0]->Release();
  found[1]->Release();
  points->Release();
  // The sinks live on this test's stack and are gone before TearDown. A connection left open would
  // make the source release a dead sink when it is destroyed.
  EXPECT_EQ(m_point->Unadvise(cookies[1]), S_OK);
}

TEST_F(ConnectionPointTest, APointKeepsItsObjectAliveAndTheObjectReleasesItsSinks) {
  Sink sink;
  DWORD cookie = 0;
  ASSERT_EQ(m_point->Advise(&sink, &cookie), S_OK);
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(m_point->GetConnectionPointContainer(&container), S_OK);
  EXPECT_EQ(container, static_cast<IConnectionPointContainer*>(m_source));
  container->Release();

  // Drops the creator's reference. The one taken through FindConnectionPoint has to keep the whole
  // source alive, because the point is part of it.
  m_source->Release();  // the client still holds the point
  m_source = nullptr;
  EXPECT_EQ(m_destroyed, 0);
  IUnknown* identity = nullptr;
  ASSERT_EQ(m_point->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // The point has a COM identity of its own: asking it for IUnknown returns the point and not the
  // source that contains it.
  EXPECT_EQ(identity, static_cast<IUnknown*>(m_point));
  identity->Release();

  m_point->Release();
  m_point = nullptr;
  EXPECT_EQ(m_destroyed, 1);
  // Destroying the source released the connection although Unadvise was not called, which leaves
  // just the test's own reference.
  EXPECT_EQ(sink.refs, 1u);
}

}  // namespace

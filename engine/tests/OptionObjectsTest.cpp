// The option objects: defaults, the boolean rule, numbers taken as given, and
// the housekeeping options' one child.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Atl.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "QnTarvelLib.h"

namespace {

using qn::engine::CreateEngineObject;

// Puts the option objects through their get and put methods and compares what comes back. The
// fixture creates the attachment and housekeeping objects anew for each test and takes the
// retention periods from the housekeeping object, so defaults are read before any put of another
// test can touch them. Tables of accessors let one loop apply the same checks to properties of
// different interfaces. The remaining tests look at the identity of the shared child and at
// late-bound calls through IDispatch.
class OptionObjectsTest : public EngineTestEnvironment {
 protected:
  void SetUp() override {
    EngineTestEnvironment::SetUp();
    ASSERT_EQ(CreateEngineObject(CLSID_TVAttachmentProcessorOptions, &m_attachment), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_TVBestPractisesOptions, &m_housekeeping), S_OK);
    ASSERT_EQ(m_housekeeping->get_RetentionPeriods(&m_periods), S_OK);
    ASSERT_TRUE(m_periods);
  }
  void TearDown() override {
    // The pointers are released here because the members' own destructors run after TearDown, when
    // the base environment is already gone.
    m_periods.Release();
    m_housekeeping.Release();
    m_attachment.Release();
    EngineTestEnvironment::TearDown();
  }

  CComPtr<ITVAttachmentProcessorOptions> m_attachment;
  CComPtr<ITVBestPractisesOptions> m_housekeeping;
  CComPtr<ITVRetentionPeriods> m_periods;
};

// A row of the boolean table. The accessors come bound to their object, so the loop needs to know
// neither the interface nor the method names; fresh is the value expected before any put.
struct BoolProperty {
  std::string name;
  std::function<HRESULT(VARIANT_BOOL*)> get;
  std::function<HRESULT(VARIANT_BOOL)> put;
  VARIANT_BOOL fresh;
};

struct LongProperty {
  std::string name;
  std::function<HRESULT(LONG*)> get;
  std::function<HRESULT(LONG)> put;
  LONG fresh;
};

// Name is used twice: as text for the trace and pasted onto get_ and put_, so ZipAttachments
// yields get_ZipAttachments and put_ZipAttachments. The lambdas reach the object through the
// running fixture, so a row must not outlive its test.
#define QN_BOOL(obj, Name, fresh)                                                                           \
  BoolProperty {                                                                                            \
#Name, [&](VARIANT_BOOL *                                                                               \
               p) { return obj->get_##Name(p); }, [&](VARIANT_BOOL v) { return obj->put_##Name(v); }, fresh \
  }
#define QN_LONG(obj, Name, fresh)                                                                          \
  LongProperty {                                                                                           \
#Name, [&](LONG * p) { return obj->get_##Name(p); }, [&](LONG v) { return obj->put_##Name(v); }, fresh \
  }

TEST_F(OptionObjectsTest, BooleansStartAtTheirDefaultsAndRefuseAnythingButMinusOneAndZero) {
  const std::vector<BoolProperty> properties = {
      QN_BOOL(m_attachment, ZipAttachments, VARIANT_TRUE),
      QN_BOOL(m_attachment, ZipLargeAttachments, VARIANT_FALSE),
      QN_BOOL(m_attachment, DeleteInternetHeaders, VARIANT_FALSE),
      QN_BOOL(m_attachment, DeleteHTMLFormatting, VARIANT_FALSE),
      QN_BOOL(m_housekeeping, RemoveSentAttachments, VARIANT_FALSE),
      QN_BOOL(m_housekeeping, RemoveSentItems, VARIANT_FALSE),
      QN_BOOL(m_housekeeping, RemoveDeletedItems, VARIANT_FALSE),
      QN_BOOL(m_housekeeping, RemoveJunkEmail, VARIANT_FALSE),
      QN_BOOL(m_housekeeping, RemoveOldAppointments, VARIANT_FALSE),
      QN_BOOL(m_housekeeping, RemoveCompletedTasks, VARIANT_FALSE),
  };
  // VARIANT_TRUE is -1, so even 1, the usual C++ true, is refused. The others are near neighbours
  // and the ends of the 16-bit range: 0x7FFF is 32767 and 0x8000 becomes -32768.
  const VARIANT_BOOL refused[] = {1, 2, -2, 0x7FFF, static_cast<VARIANT_BOOL>(0x8000)};
  for (const auto& property : properties) {
    SCOPED_TRACE(property.name);
    // 42 is neither boolean value, so a getter that answered S_OK without writing would fail the
    // comparison.
    VARIANT_BOOL value = 42;
    ASSERT_EQ(property.get(&value), S_OK);
    EXPECT_EQ(value, property.fresh);

    // The property is moved off its default before the refused puts, so a refusal that reset it
    // would show too. ZipAttachments goes from -1 to 0 and must still read 0 after each bad value.
    const VARIANT_BOOL flipped = property.fresh == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
    ASSERT_EQ(property.put(flipped), S_OK);
    for (VARIANT_BOOL bad : refused) {
      EXPECT_EQ(property.put(bad), E_INVALIDARG) << bad;
      ASSERT_EQ(property.get(&value), S_OK);
      EXPECT_EQ(value, flipped) << "a refused value changed the property";
    }
    ASSERT_EQ(property.put(property.fresh), S_OK);
    ASSERT_EQ(property.get(&value), S_OK);
    EXPECT_EQ(value, property.fresh);
    EXPECT_EQ(property.get(nullptr), E_POINTER);
  }
}

TEST_F(OptionObjectsTest, NumbersStartAtTheirDefaultsAndAreTakenAsGiven) {
  const std::vector<LongProperty> properties = {
      QN_LONG(m_attachment, LargeAttachmentThreshold, 500),
      QN_LONG(m_attachment, AttachmentRetention, 30),
      QN_LONG(m_attachment, CompressionLevel, 5),
      QN_LONG(m_attachment, InternetHeaderRetention, 60),
      QN_LONG(m_attachment, HTMLFormattingRetention, 60),
      QN_LONG(m_periods, SentItems, 30),
      QN_LONG(m_periods, DeletedItems, 5),
      QN_LONG(m_periods, Junk, 1),
      QN_LONG(m_periods, OldAppointments, 30),
      QN_LONG(m_periods, CompletedTasks, 30),
  };
  for (const auto& property : properties) {
    SCOPED_TRACE(property.name);
    // No row has -1 as its default, so an unwritten result cannot pass for one.
    LONG value = -1;
    ASSERT_EQ(property.get(&value), S_OK);
    EXPECT_EQ(value, property.fresh);
    // There is no range check, even for CompressionLevel or a retention: negatives, zero and both
    // LONG extremes (0x80000000 is -2147483648) must come back unchanged. Neighbouring values
    // differ, so a put that did nothing is caught by the next read.
    for (LONG given : std::vector<LONG>{-5, 0, 1, 0x7FFFFFFF, static_cast<LONG>(0x80000000)}) {
      ASSERT_EQ(property.put(given), S_OK);
      ASSERT_EQ(property.get(&value), S_OK);
      EXPECT_EQ(value, given);
    }
  }
}

TEST_F(OptionObjectsTest, RetentionPeriodsIsOneChildSharedByEveryReader) {
  CComPtr<ITVRetentionPeriods> again;
  ASSERT_EQ(m_housekeeping->get_RetentionPeriods(&again), S_OK);
  EXPECT_EQ(static_cast<ITVRetentionPeriods*>(again), static_cast<ITVRetentionPeriods*>(m_periods));
  // 7 differs from the default of 1, so reading it through the other pointer shows shared state
  // and not two equal fresh objects.
  ASSERT_EQ(again->put_Junk(7), S_OK);
  LONG junk = 0;
  ASSERT_EQ(m_periods->get_Junk(&junk), S_OK);
  EXPECT_EQ(junk, 7);
}

TEST_F(OptionObjectsTest, EachObjectAnswersItsInterfaceAndDispatchLateBound) {
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(m_attachment->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  LPOLESTR name = const_cast<LPOLESTR>(u"ZipAttachments");
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  // The number itself is checked because late-bound callers may keep a DISPID and call by it
  // later.
  EXPECT_EQ(id, 1);
  // The value is built as a SHORT and relabelled, which keeps the raw 1 in the union. Building it
  // from a bool would store -1, a value the property accepts.
  CComVariant refused(static_cast<SHORT>(1));
  refused.vt = VT_BOOL;
  // A property put passes its new value as a named argument with this DISPID, hence one argument
  // and one name in params.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&refused, &put, 1, 1};
  EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), E_INVALIDARG);

  CComPtr<ITVMailboxProcessorOptions> mailbox;
  EXPECT_EQ(CreateEngineObject(CLSID_TVMailboxProcessorOptions, &mailbox), S_OK);
}

}  // namespace

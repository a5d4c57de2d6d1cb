// Fuzzing the test server (FrameFuzzer.h tells how): after each round the
// server must be alive, answer a well-formed call correctly and have released
// every object the round's connection created.
//
// Each run takes a fresh seed, printed with the command that repeats it. CI
// runs kRounds rounds; a longer search, say 20,000 rounds, is
//   QN_REMOTING_FUZZ_ROUNDS=20000 build/ci/bin/com_remoting_tests --gtest_filter='*Fuzz*'
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Com.h"
#include "FrameFuzzer.h"
#include "RemotingFixture.h"

namespace {

// IRtTest's slots the fuzzer must not reach: Quit ends the server,
// HoldFiles takes its descriptors and FailThreadStarts its threads; through
// Invoke, their DISPIDs.
constexpr uint16_t kQuitSlot = 24;
constexpr uint16_t kHoldFilesSlot = 27;
constexpr uint16_t kFailThreadStartsSlot = 34;
constexpr uint16_t kInvokeSlot = 6;
constexpr int32_t kQuitDispId = 17;
constexpr int32_t kHoldFilesDispId = 20;
constexpr int32_t kFailThreadStartsDispId = 27;

// Rounds in CI: enough to send, in most runs, an [in] array absent with its
// count kept, which crashed the server while its stub let it through (20
// runs with fresh seeds then failed first at round 5 to 702, half by 172,
// 19 within 600). A few milliseconds a round, some 17 s in all under
// ThreadSanitizer.
constexpr int kRounds = 600;

// Real calls of IRtTest, IRtCustom, IDispatch and IUnknown, encoded once.
std::vector<rt::FuzzCall> Calls() {
  std::vector<rt::FuzzCall> calls;
  const auto add = [&](REFIID iid, uint16_t slot, std::vector<void*> argv) {
    calls.push_back(rt::FrameFuzzer::Encode(iid, slot, std::move(argv)));
  };
  LONG number = 42, out = 0;
  BSTR text = SysAllocString(u"fuzz");
  BSTR textOut = nullptr;
  LONG* outPlace = &out;
  BSTR* textPlace = &textOut;
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BSTR;
  variant.bstrVal = text;
  VARIANT variantOut;
  VariantInit(&variantOut);
  VARIANT* variantPlace = &variantOut;
  SAFEARRAYBOUND bound{6, 0};
  SAFEARRAY* bytes = SafeArrayCreate(VT_UI1, 1, &bound);
  SAFEARRAY* bytesOut = nullptr;
  SAFEARRAY** bytesPlace = &bytesOut;
  double d = 1.5, d2 = 0;
  DATE when = 2.0, when2 = 0;
  VARIANT_BOOL flag = VARIANT_TRUE, flag2 = 0;
  LONGLONG big = 7, big2 = 0;
  double* d2Place = &d2;
  DATE* when2Place = &when2;
  VARIANT_BOOL* flag2Place = &flag2;
  LONGLONG* big2Place = &big2;
  IUnknown* none = nullptr;
  IUnknown* unknownOut = nullptr;
  IUnknown** unknownPlace = &unknownOut;
  add(IID_IRtTest, 7, {&outPlace});                                                                // get_Value
  add(IID_IRtTest, 8, {&number});                                                                  // put_Value
  add(IID_IRtTest, 9, {&text, &textPlace});                                                        // Echo
  add(IID_IRtTest, 10, {&variant, &variantPlace});                                                 // EchoVariant
  add(IID_IRtTest, 11, {&variantPlace, &textPlace, &outPlace});                                    // Swap
  add(IID_IRtTest, 12, {&number});                                                                 // Fail
  add(IID_IRtTest, 13, {&none});                                                                   // Keep
  add(IID_IRtTest, 14, {&unknownPlace});                                                           // GiveBack
  add(IID_IRtTest, 17, {&outPlace});                                                               // Ping
  add(IID_IRtTest, 19, {&bytes, &bytesPlace});                                                     // Bytes
  add(IID_IRtTest, 20, {&d, &when, &flag, &big, &d2Place, &when2Place, &flag2Place, &big2Place});  // Numbers
  add(IID_IRtTest, 22, {&unknownPlace});                                                           // CreateChild
  add(IID_IRtTest, 23, {&number, &unknownPlace});                                                  // Items
  BYTE data[4] = {1, 2, 3, 4};
  BYTE* dataPlace = data;
  DWORD n = 4, sum = 0;
  DWORD* sumPlace = &sum;
  add(IID_IRtCustom, 3, {&n, &dataPlace, &sumPlace});  // Sum
  const IID* queried = &IID_IRtTest;
  add(IID_IRtCustom, 4, {const_cast<IID*>(queried), &unknownPlace});        // Query
  add(IID_IUnknown, 0, {const_cast<IID*>(&IID_IRtCustom), &unknownPlace});  // QueryInterface
  // IDispatch::Invoke of Echo with a BSTR and of Swap by reference.
  DISPID echo = 2;
  IID null = IID_NULL;
  LCID lcid = 0;
  WORD method = DISPATCH_METHOD;
  DISPPARAMS params = {&variant, nullptr, 1, 0};
  DISPPARAMS* paramsPlace = &params;
  EXCEPINFO* noInfo = nullptr;
  UINT* noArgErr = nullptr;
  add(IID_IDispatch, kInvokeSlot, {&echo, &null, &lcid, &method, &paramsPlace, &variantPlace, &noInfo, &noArgErr});
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Value")};
  LPOLESTR* namesPlace = names;
  UINT count = 1;
  DISPID ids[1] = {};
  DISPID* idsPlace = ids;
  add(IID_IDispatch, 5, {&null, &namesPlace, &count, &lcid, &idsPlace});  // GetIDsOfNames
  SafeArrayDestroy(bytes);
  SysFreeString(text);
  return calls;
}

TEST_F(RemotingTest, FuzzedFramesNeitherCrashNorHangNorLeakTheServer) {
  rt::FrameFuzzer fuzzer(Calls(), {kQuitSlot, kHoldFilesSlot, kFailThreadStartsSlot},
                         {kQuitDispId, kHoldFilesDispId, kFailThreadStartsDispId});
  // The server's objects before the round: the earlier tests' may still be
  // going as this one starts, so the level may fall, never rise.
  LONG before = LiveObjects(m_test.p);
  const auto open = [](std::vector<uint64_t>& objects) {
    const int fd = rt::RawConnect(rt::kAppIdMain);
    const uint64_t object = fd >= 0 ? rt::RawActivate(fd, CLSID_RtTest, IID_IRtTest) : 0;
    objects = {object};
    if (object == 0 && fd >= 0) close(fd);
    return object == 0 ? -1 : fd;
  };
  // Alive, right, and back to its objects of before once the connection is gone.
  const auto healthy = [&]() -> ::testing::AssertionResult {
    BSTR echoed = nullptr;
    BSTR text = SysAllocString(u"still here");
    const HRESULT hr = m_test->Echo(text, &echoed);
    const bool right =
        hr == S_OK && echoed && std::u16string(u"still here") == std::u16string(echoed, SysStringLen(echoed));
    SysFreeString(text);
    SysFreeString(echoed);
    char answer[16];
    std::snprintf(answer, sizeof answer, "0x%08X", static_cast<unsigned>(hr));
    if (!right) return ::testing::AssertionFailure() << "the server's answer was wrong or missing: " << answer;
    LONG live = -1;
    if (!rt::Eventually([&] { return m_test->get_LiveObjects(&live) == S_OK && live <= before; }))
      return ::testing::AssertionFailure() << live << " objects, " << before << " before";
    before = live;
    return ::testing::AssertionSuccess();
  };
  fuzzer.Run(kRounds, open, healthy);
}

}  // namespace

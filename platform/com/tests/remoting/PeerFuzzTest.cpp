// Fuzzing the server with frames built from the proxies' own encodings of
// real calls (the marshaller and the generated descriptions): flipped bytes,
// cut frames, wrong lengths, wrong ids, absent pointers, huge counts and
// random frames. After each round the server must be alive, answer a
// well-formed call correctly and have released every object the round's
// connection created.
//
// A fixed seed and a bounded number of rounds by default; QN_REMOTING_FUZZ_ROUNDS=N
// runs N rounds with a random seed (printed, and QN_REMOTING_FUZZ_SEED repeats one).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Com.h"
#include "Marshaller.h"
#include "ProxyStub.h"
#include "RemotingFixture.h"

namespace {

using rt::Ptr;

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

// A call's values as the proxy writes them.
std::vector<uint8_t> Encode(REFIID iid, uint16_t slot, std::vector<void*> argv) {
  const qn::ProxyStubEntry* entry = qn::FindProxyStub(iid);
  const qn::typelib::MethodInfo* method = entry ? qn::typelib::FindMethodBySlot(*entry->info, slot) : nullptr;
  EXPECT_NE(nullptr, method) << slot;
  if (!method) return {};
  qn::Marshaller marshaller(nullptr);
  qn::WireWriter w;
  EXPECT_EQ(S_OK, marshaller.WriteInArgs(w, *method, argv.data()));
  const std::vector<uint8_t>& frame = w.Finish();
  return std::vector<uint8_t>(frame.begin() + 4, frame.end());
}

struct Seed {
  IID iid;
  uint16_t slot;
  std::vector<uint8_t> values;
};

// Real calls of IRtTest, IRtCustom, IDispatch and IUnknown, encoded once.
std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  const auto add = [&](REFIID iid, uint16_t slot, std::vector<void*> argv) {
    seeds.push_back({iid, slot, Encode(iid, slot, std::move(argv))});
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
  return seeds;
}

// Whether a frame may go to the server: nothing that ends it or takes its descriptors.
bool Harmless(const std::vector<uint8_t>& body) {
  if (body.size() < 43 || body[0] != 1) return true;
  uint16_t slot;
  std::memcpy(&slot, body.data() + 41, 2);
  if (slot == kQuitSlot || slot == kHoldFilesSlot || slot == kFailThreadStartsSlot) return false;
  if (slot == kInvokeSlot && body.size() >= 47) {
    int32_t dispId;
    std::memcpy(&dispId, body.data() + 43, 4);
    if (dispId == kQuitDispId || dispId == kHoldFilesDispId || dispId == kFailThreadStartsDispId) return false;
  }
  return true;
}

class Fuzzer {
 public:
  explicit Fuzzer(uint32_t seed) : m_random(seed), m_seeds(Seeds()) {}

  // The bytes of one frame for the object `objectId` (length prefix included).
  std::vector<uint8_t> Next(uint64_t objectId) {
    for (;;) {
      std::vector<uint8_t> frame = Make(objectId);
      if (Harmless(std::vector<uint8_t>(frame.begin() + std::min<size_t>(4, frame.size()), frame.end()))) return frame;
    }
  }

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }

 private:
  std::vector<uint8_t> Make(uint64_t objectId) {
    if (Below(20) == 0) {
      // Random bytes, some with a plausible length.
      std::vector<uint8_t> frame(1 + Below(64));
      for (auto& b : frame) b = static_cast<uint8_t>(Below(256));
      if (frame.size() >= 4 && Below(2)) {
        const uint32_t length = static_cast<uint32_t>(frame.size() - 4);
        std::memcpy(frame.data(), &length, 4);
      }
      return frame;
    }
    const Seed& seed = m_seeds[Below(static_cast<uint32_t>(m_seeds.size()))];
    std::vector<uint8_t> body = rt::RequestBody(objectId, seed.iid, seed.slot, seed.values);
    bool lengthWrong = false;
    const uint32_t mutations = Below(4);
    for (uint32_t m = 0; m < mutations && !body.empty(); ++m) {
      switch (Below(8)) {
        case 0:  // flipped bytes
          body[Below(static_cast<uint32_t>(body.size()))] ^= static_cast<uint8_t>(1 + Below(255));
          break;
        case 1:  // cut
          body.resize(Below(static_cast<uint32_t>(body.size())) + 1);
          break;
        case 2:  // wrong length
          lengthWrong = true;
          break;
        case 3:  // wrong object id
          if (body.size() >= 25) body[17 + Below(8)] = static_cast<uint8_t>(Below(256));
          break;
        case 4:  // wrong interface or slot
          if (body.size() >= 43) body[25 + Below(18)] = static_cast<uint8_t>(Below(256));
          break;
        case 5:  // an absent pointer or value: a presence byte cleared
          for (size_t i = 43; i < body.size(); ++i)
            if (body[i] == 1 && Below(3) == 0) {
              body[i] = 0;
              break;
            }
          break;
        case 6:  // a huge count or length
          if (body.size() >= 47) {
            const uint32_t huge = 0xFFFFFFF0u - Below(1024);
            std::memcpy(body.data() + 43 + Below(static_cast<uint32_t>(body.size() - 46)), &huge, 4);
          }
          break;
        default:  // more values than the method takes
          for (uint32_t k = Below(16); k > 0; --k) body.push_back(static_cast<uint8_t>(Below(256)));
          break;
      }
    }
    uint32_t length = static_cast<uint32_t>(body.size());
    if (lengthWrong) length = Below(2) ? length + 1 + Below(64) : Below(length + 1);
    std::vector<uint8_t> frame(4);
    std::memcpy(frame.data(), &length, 4);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }

  std::mt19937 m_random;
  std::vector<Seed> m_seeds;
};

TEST_F(RemotingTest, FuzzedFramesNeitherCrashNorHangNorLeakTheServer) {
  uint32_t seed = 20261215;
  int rounds = 150;
  if (const char* wanted = std::getenv("QN_REMOTING_FUZZ_ROUNDS")) {
    rounds = std::atoi(wanted);
    const char* given = std::getenv("QN_REMOTING_FUZZ_SEED");
    seed = given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  }
  std::printf("fuzzing %d rounds with seed %u\n", rounds, seed);
  Fuzzer fuzzer(seed);
  // The server's objects before the round: the earlier tests' may still be
  // going as this one starts, so the level may fall, never rise.
  LONG before = LiveObjects(m_test.p);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const int fd = rt::RawConnect(rt::kAppIdMain);
    ASSERT_GE(fd, 0);
    const uint64_t object = rt::RawActivate(fd, CLSID_RtTest, IID_IRtTest);
    ASSERT_NE(0u, object);
    timeval brief{0, 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    for (uint32_t frames = 1 + fuzzer.Below(12); frames > 0; --frames) {
      const std::vector<uint8_t> frame = fuzzer.Next(object);
      if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) break;
      // Whatever the server answers is read and let go.
      uint8_t answer[4096];
      while (recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0) {
      }
    }
    close(fd);
    // Alive, right, and back to its objects of before once the connection is gone.
    BSTR echoed = nullptr;
    BSTR text = SysAllocString(u"still here");
    ASSERT_EQ(S_OK, m_test->Echo(text, &echoed));
    EXPECT_EQ(std::u16string(u"still here"), std::u16string(echoed, SysStringLen(echoed)));
    SysFreeString(text);
    SysFreeString(echoed);
    LONG live = -1;
    ASSERT_TRUE(rt::Eventually([&] { return m_test->get_LiveObjects(&live) == S_OK && live <= before; }))
        << live << " objects, " << before << " before";
    before = live;
  }
}

}  // namespace

/*
 * Encodes calls into wire values, mutates them into request frames and sends those to a server in
 * rounds. Slot and Encode prepare the calls beforehand through the proxy descriptions. Run then
 * asks Next for frames, and Next repeats Make until Allowed passes one. Choices in all of these
 * draw from m_random, which Run seeds before the first round. Run keeps a round's frames until the
 * next connection is open, so that a failure can print what led to it.
 */
#include "FrameFuzzer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "Marshaller.h"
#include "ProxyStub.h"
#include "RemotingTestSupport.h"

namespace rt {

namespace {

// A request body: type (1), call id, logical call, object id, IID, slot, values.
constexpr size_t kObjectIdAt = 17;
// Offsets count from the body, after the frame's 4-byte length. The IID takes 16 bytes, 25 to 40,
// and the slot two, 41 and 42.
constexpr size_t kIidAt = 25;
constexpr size_t kSlotAt = 41;
constexpr size_t kValuesAt = 43;
constexpr uint16_t kInvokeSlot = 6;

const qn::typelib::MethodInfo* Method(REFIID iid, uint16_t slot) {
  const qn::ProxyStubEntry* entry = qn::FindProxyStub(iid);
  return entry ? qn::typelib::FindMethodBySlot(*entry->info, slot) : nullptr;
}

// Drops the finished frame's first four bytes, its length, because Make writes a length of its own
// once the body is mutated.
std::vector<uint8_t> EncodeValues(const qn::typelib::MethodInfo& method, std::vector<void*>& argv) {
  qn::Marshaller marshaller(nullptr);
  qn::WireWriter w;
  EXPECT_EQ(S_OK, marshaller.WriteInArgs(w, method, argv.data())) << method.name;
  const std::vector<uint8_t>& frame = w.Finish();
  return std::vector<uint8_t>(frame.begin() + 4, frame.end());
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

// Text that is no number reads as 0, which Run takes as no seed given, but as no rounds at all.
unsigned long FromEnvironment(const char* name, unsigned long otherwise) {
  const char* given = std::getenv(name);
  return given ? std::strtoul(given, nullptr, 10) : otherwise;
}

}  // namespace

// Searches the interface first and then its bases. The kind must match too, since a property's
// getter and setter can share a name.
uint16_t FrameFuzzer::Slot(REFIID iid, const char* name, uint8_t invokeKind) {
  const qn::ProxyStubEntry* entry = qn::FindProxyStub(iid);
  for (const qn::typelib::InterfaceInfo* itf = entry ? entry->info : nullptr; itf; itf = itf->base)
    for (uint16_t m = 0; m < itf->methodCount; ++m)
      if (std::strcmp(itf->methods[m].name, name) == 0 && itf->methods[m].invokeKind == invokeKind)
        return static_cast<uint16_t>(itf->methods[m].slot);
  ADD_FAILURE() << "no method " << name;
  return 0;
}

FuzzCall FrameFuzzer::Encode(REFIID iid, uint16_t slot, std::vector<void*> argv, size_t target) {
  FuzzCall call{iid, slot, target, {}, {}};
  const qn::typelib::MethodInfo* method = Method(iid, slot);
  EXPECT_NE(nullptr, method) << slot;
  if (!method) return call;
  call.values = EncodeValues(*method, argv);
  void* none = nullptr;
  for (int i = 0; i < method->paramCount; ++i) {
    if (!qn::Marshaller::IsPointer(method->params[i]) && !qn::Marshaller::IsArray(method->params[i])) continue;
    // Starts from the full arguments each time, so that just one is null in each variant and a
    // count beside an absent array still states its old size.
    std::vector<void*> absent = argv;
    absent[i] = &none;
    call.absent.push_back(EncodeValues(*method, absent));
  }
  return call;
}

FrameFuzzer::FrameFuzzer(std::vector<FuzzCall> calls, std::vector<uint16_t> forbiddenSlots,
                         std::vector<int32_t> forbiddenDispIds)
    : m_calls(std::move(calls)),
      m_forbiddenSlots(std::move(forbiddenSlots)),
      m_forbiddenDispIds(std::move(forbiddenDispIds)) {}

void FrameFuzzer::Run(int rounds, const std::function<int(std::vector<uint64_t>&)>& open,
                      const std::function<::testing::AssertionResult()>& healthy) {
  uint32_t seed = static_cast<uint32_t>(FromEnvironment("QN_REMOTING_FUZZ_SEED", 0));
  if (seed == 0) seed = std::random_device{}();
  rounds = static_cast<int>(FromEnvironment("QN_REMOTING_FUZZ_ROUNDS", static_cast<unsigned long>(rounds)));
  const std::string repeat =
      "QN_REMOTING_FUZZ_SEED=" + std::to_string(seed) + " QN_REMOTING_FUZZ_ROUNDS=" + std::to_string(rounds);
  std::printf("fuzzing %d rounds with seed %u (%s repeats them)\n", rounds, seed, repeat.c_str());
  // Flushed now so that the seed is not lost in the buffer if the process dies during a round.
  std::fflush(stdout);
  m_random.seed(seed);
  std::vector<std::vector<uint8_t>> sent;
  const auto report = [&](int round, const std::string& what) {
    std::string frames;
    for (const std::vector<uint8_t>& frame : sent) frames += "  " + Hex(frame) + "\n";
    ADD_FAILURE() << what << " after round " << round << " of seed " << seed << " (" << repeat
                  << " repeats it); the round's frames, in the order sent:\n"
                  << frames;
  };
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint64_t> objects;
    const int fd = open(objects);
    // The frames of the round before are still in `sent` here, so a server found dead on
    // connecting in round 5 is reported as after round 4, with that round's frames.
    if (fd < 0) return report(round - 1, "no connection or object");
    sent.clear();
    timeval brief{0, 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    for (uint32_t frames = 1 + Below(12); frames > 0; --frames) {
      sent.push_back(Next(objects));
      const std::vector<uint8_t>& frame = sent.back();
      // A server may close on a malformed frame. MSG_NOSIGNAL turns the SIGPIPE this would raise
      // into a failed send, which just ends the round's sending.
      if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) break;
      // Whatever the server answers is read and let go.
      uint8_t answer[4096];
      // Takes only what has already arrived, as a cut frame may never get an answer.
      while (recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0) {
      }
    }
    // Must come before the check, which may wait for the server to release the objects this
    // connection created.
    close(fd);
    if (const ::testing::AssertionResult well = healthy(); !well) return report(round, well.message());
  }
}

// Gives 0 to n - 1. n must be at least 1: for 0 the bound wraps to 4294967295, far outside what
// callers index.
uint32_t FrameFuzzer::Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }

// Judges the finished bytes, not the chosen call, so a slot that became forbidden by mutation is
// caught too. A frame under 47 bytes (4 + 43) has no complete slot to check.
bool FrameFuzzer::Allowed(const std::vector<uint8_t>& frame) const {
  if (frame.size() < 4 + kValuesAt || frame[4] != 1) return true;
  const uint8_t* body = frame.data() + 4;
  uint16_t slot;
  std::memcpy(&slot, body + kSlotAt, 2);
  if (std::find(m_forbiddenSlots.begin(), m_forbiddenSlots.end(), slot) != m_forbiddenSlots.end()) return false;
  if (slot == kInvokeSlot && frame.size() >= 4 + kValuesAt + 4) {
    int32_t dispId;
    std::memcpy(&dispId, body + kValuesAt, 4);
    if (std::find(m_forbiddenDispIds.begin(), m_forbiddenDispIds.end(), dispId) != m_forbiddenDispIds.end())
      return false;
  }
  return true;
}

std::vector<uint8_t> FrameFuzzer::Next(const std::vector<uint64_t>& objects) {
  for (;;) {
    std::vector<uint8_t> frame = Make(objects);
    if (Allowed(frame)) return frame;
  }
}

std::vector<uint8_t> FrameFuzzer::Make(const std::vector<uint64_t>& objects) {
  if (Below(20) == 0) {
    // Random bytes, some with a plausible length.
    std::vector<uint8_t> frame(1 + Below(64));
    for (auto& b : frame) b = static_cast<uint8_t>(Below(256));
    // Half of these get a matching length, so that the random bytes are read as a body and not
    // only as a bad length.
    if (frame.size() >= 4 && Below(2)) {
      const uint32_t length = static_cast<uint32_t>(frame.size() - 4);
      std::memcpy(frame.data(), &length, 4);
    }
    return frame;
  }
  const FuzzCall& call = m_calls[Below(static_cast<uint32_t>(m_calls.size()))];
  // A pointer or array absent, the rest of the values as they were: what a
  // careless or hostile proxy sends, and what a stub must refuse unless the
  // description lets it be none.
  const bool absent = !call.absent.empty() && Below(4) == 0;
  const std::vector<uint8_t>& values =
      absent ? call.absent[Below(static_cast<uint32_t>(call.absent.size()))] : call.values;
  // Throws std::out_of_range when `open` gave fewer ids than the call's target needs.
  std::vector<uint8_t> body = RequestBody(objects.at(call.target), call.iid, call.slot, values);
  bool lengthWrong = false;
  const uint32_t mutations = Below(4);
  for (uint32_t m = 0; m < mutations && !body.empty(); ++m) {
    switch (Below(8)) {
      case 0:  // flipped bytes
        // XOR with 1 to 255, never 0, so the byte is sure to change.
        body[Below(static_cast<uint32_t>(body.size()))] ^= static_cast<uint8_t>(1 + Below(255));
        break;
      case 1:  // cut
        body.resize(Below(static_cast<uint32_t>(body.size())) + 1);
        break;
      case 2:  // wrong length
        // Only noted here, since later mutations may still resize the body.
        lengthWrong = true;
        break;
      case 3:  // wrong object id
        if (body.size() >= kIidAt) body[kObjectIdAt + Below(8)] = static_cast<uint8_t>(Below(256));
        break;
      case 4:  // wrong interface or slot
        if (body.size() >= kValuesAt) body[kIidAt + Below(18)] = static_cast<uint8_t>(Below(256));
        break;
      case 5:  // an absent pointer or value: a presence byte cleared
        // Knows nothing of the values' layout: a 1 inside a number or count may be cleared as well
        // as a presence byte.
        for (size_t i = kValuesAt; i < body.size(); ++i)
          if (body[i] == 1 && Below(3) == 0) {
            body[i] = 0;
            break;
          }
        break;
      case 6:  // a huge count or length
        if (body.size() >= kValuesAt + 4) {
          // From 0xFFFFFBF1 to 0xFFFFFFF0. The place is drawn so that all four bytes fit: a body
          // of 47 bytes leaves only offset 43.
          const uint32_t huge = 0xFFFFFFF0u - Below(1024);
          std::memcpy(body.data() + kValuesAt + Below(static_cast<uint32_t>(body.size() - kValuesAt - 3)), &huge, 4);
        }
        break;
      default:  // more values than the method takes
        for (uint32_t k = Below(16); k > 0; --k) body.push_back(static_cast<uint8_t>(Below(256)));
        break;
    }
  }
  uint32_t length = static_cast<uint32_t>(body.size());
  // For a body of 43 bytes this announces either 44 to 107, so that the next frame's bytes are
  // taken as its rest, or 0 to 43, where 43 happens to be right.
  if (lengthWrong) length = Below(2) ? length + 1 + Below(64) : Below(length + 1);
  std::vector<uint8_t> frame(4);
  std::memcpy(frame.data(), &length, 4);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

}  // namespace rt

// What the remoting tests share: registry values, the test server as a
// helper process, raw connections to a server's socket, waiting for a
// condition and a small owning COM pointer. Each test program defines
// QN_REMOTING_TEST_SERVER, the test server's path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Com.h"
#include "OleAuto.h"

namespace rt {

// The AppIDs of the test server: the one the tests start themselves, and the
// one activation starts.
constexpr GUID kAppIdMain = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x70}};
constexpr GUID kAppIdStarted = {0x9B0E4A10, 0x3C2D, 0x4E5F, {0x8A, 0x71, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x71}};

void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value);
void SetBinary(const std::u16string& key, const char16_t* name, const std::vector<uint8_t>& value);
void DeleteValue(const std::u16string& key, const char16_t* name);

// Registers the in-process server library at `path` in this machine root, as its setup does.
void RegisterServerLibrary(const char* path);

// Makes `clsid` a class of the test server under `appId`, started with `arguments`.
void RegisterTestServerClass(const CLSID& clsid, const GUID& appId, const std::u16string& arguments = {});

// A running helper process with its standard output on a pipe.
struct Helper {
  pid_t pid = -1;
  int output = -1;
  int input = -1;  // the write end of its stdin

  std::string ReadLine();
  int Wait();
};

// Starts the test server with `args`, its environment changed by `extraEnv`
// ("NAME=value"). The write end of its stdin stays open in this process: a
// holding helper blocks on it.
Helper Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv);

std::string SocketPath(const GUID& appId);

// A raw connection to a server's socket, past its welcome; -1 when none.
int RawConnect(const GUID& appId);
// The verdict of the welcome that this thread's last RawConnect read.
uint32_t LastWelcomeVerdict();

// A request body: type, call id, logical call (none), object id, IID, slot, values.
std::vector<uint8_t> RequestBody(uint64_t objectId, const IID& iid, uint16_t slot, const std::vector<uint8_t>& values);
// Sends a frame with `body` behind its length; false when it cannot.
bool SendFrame(int fd, const std::vector<uint8_t>& body);
// Reads the next frame's body; false when the connection ends first.
bool ReadFrame(int fd, std::vector<uint8_t>& body);
// A call over a raw connection and its reply's body.
bool RawCall(int fd, uint64_t objectId, const IID& iid, uint16_t slot, const std::vector<uint8_t>& values,
             std::vector<uint8_t>& reply);
// A reply's HRESULT.
uint32_t ReplyResult(const std::vector<uint8_t>& reply);
// Activates `clsid` over a raw connection: the object id of the server's object, 0 on failure.
uint64_t RawActivate(int fd, const CLSID& clsid, const IID& iid);

// A figure of a process's /proc status (VmRSS in kB, Threads); -1 when there is none.
long ProcessStatus(pid_t pid, const std::string& field);

// Polls `condition` until it holds or a generous time passes.
bool Eventually(const std::function<bool()>& condition);

// The text of <root>/logs/remoting.log.
std::string RemotingLogText();

BSTR MakeBstr(std::u16string_view text);

template <class I>
struct Ptr {
  I* p = nullptr;
  Ptr() = default;
  explicit Ptr(I* owned) : p(owned) {}
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  Ptr(Ptr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~Ptr() {
    if (p) p->Release();
  }
  I* operator->() const { return p; }
  void** Out() { return reinterpret_cast<void**>(&p); }
  I** Put() { return &p; }
};

}  // namespace rt

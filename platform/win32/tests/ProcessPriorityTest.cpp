// The process's priority class as nice values of its threads, and the number
// of processors the system answers.
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventLog.h"
#include "LastError.h"
#include "MachineRootFixture.h"
#include "ProcessPriority.h"
#include "SysInfoApi.h"

namespace {

// The nice value of every thread of the process, read from /proc.
std::vector<int> NiceOfEveryThread() {
  std::vector<int> values;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 19 is the nice value; the command name (field 2) ends at the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    values.push_back(std::stoi(field));
  }
  return values;
}

// A thread that waits until it is let go.
class ParkedThread {
 public:
  ParkedThread() : m_thread([this] { Park(); }) {}
  ~ParkedThread() {
    {
      std::lock_guard lock(m_mutex);
      m_go = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

 private:
  void Park() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_go; });
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_go = false;
  std::thread m_thread;
};

class ProcessPriorityTest : public MachineRootFixture {
 protected:
  void TearDown() override {
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    MachineRootFixture::TearDown();
  }
};

TEST_F(ProcessPriorityTest, EveryClassIsANiceValueOfEveryThreadAlsoOfThreadsStartedLater) {
  struct Case {
    DWORD set;
    DWORD answered;
    int nice;
  };
  const Case cases[] = {
      {IDLE_PRIORITY_CLASS, IDLE_PRIORITY_CLASS, 19},
      {BELOW_NORMAL_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS, 10},
      {ABOVE_NORMAL_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS, -5},
      {HIGH_PRIORITY_CLASS, HIGH_PRIORITY_CLASS, -10},
      {REALTIME_PRIORITY_CLASS, HIGH_PRIORITY_CLASS, -10},
      {NORMAL_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS, 0},
  };
  EXPECT_EQ(NORMAL_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  ParkedThread before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), c.set));
    EXPECT_EQ(c.answered, GetPriorityClass(GetCurrentProcess()));
    // Threads started after the class was set inherit it.
    std::vector<int> seen;
    std::thread starter([&] {
      ParkedThread later;
      seen = NiceOfEveryThread();
    });
    starter.join();
    EXPECT_GE(seen.size(), 4u);
    for (int nice : seen) EXPECT_EQ(c.nice, nice);
  }
}

TEST_F(ProcessPriorityTest, AnotherProcessOrAnUnknownClassIsRefused) {
  ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS));
  SetLastError(0);
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x1234));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  HANDLE other = reinterpret_cast<HANDLE>(static_cast<intptr_t>(42));
  EXPECT_FALSE(SetPriorityClass(other, NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(0u, GetPriorityClass(other));
  EXPECT_EQ(IDLE_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  for (int nice : NiceOfEveryThread()) EXPECT_EQ(19, nice);
}

// Without CAP_SYS_NICE a nice value cannot go down again: the class is still
// taken and answered, and the first refusal alone is noted in the event log.
// Run in a child, which can give the capability up.
TEST_F(ProcessPriorityTest, AClassTheKernelRefusesIsStillAnswered) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) _exit(10);
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
    if (syscall(SYS_capset, &header, data) != 0) _exit(11);
    if (!SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS)) _exit(12);
    if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS)) _exit(13);
    if (GetPriorityClass(GetCurrentProcess()) != HIGH_PRIORITY_CLASS) _exit(14);
    errno = 0;
    if (getpriority(PRIO_PROCESS, 0) != 19) _exit(15);
    if (!SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS)) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  const std::vector<qn::EventLogRecord> records = qn::ReadEventLog(qn::kApplicationLog);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(EVENTLOG_WARNING_TYPE, records[0].type);
  ASSERT_EQ(1u, records[0].strings.size());
  // The first class refused is the one noted: the high class here, or already
  // the idle one where a sanitizer's own thread refuses to be lowered.
  EXPECT_NE(std::u16string::npos, records[0].strings[0].find(u"could not be given to every thread"));
}

class SystemInfoTest : public MachineRootFixture {
 protected:
  void SetProcessors(const std::string& text) {
    std::filesystem::create_directories(Root() / "machine");
    std::ofstream(Root() / "machine" / "processors") << text << "\n";
  }
  static DWORD Processors() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
  }
};

TEST_F(SystemInfoTest, ProcessorsAreTheProcessAffinityUnlessTheMachineFixesThem) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof set, &set));
  const DWORD affinity = static_cast<DWORD>(CPU_COUNT(&set));
  EXPECT_EQ(affinity, Processors());
  SetProcessors("4");
  EXPECT_EQ(4u, Processors());
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(0xFu, info.dwActiveProcessorMask);
  EXPECT_GT(info.dwPageSize, 0u);
  for (const char* unusable : {"0", "four", "4 cores", "100000"}) {
    SetProcessors(unusable);
    EXPECT_EQ(affinity, Processors()) << unusable;
  }
}

}  // namespace

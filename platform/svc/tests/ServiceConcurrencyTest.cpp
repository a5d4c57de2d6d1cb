// Eight processes and four threads start, query and stop two services at
// once; the manager loses no state change.
#include <map>
#include <thread>

#include "ChildProcess.h"
#include "ServiceChurn.h"
#include "ServiceFixture.h"

namespace qn::test {
namespace {

class ServiceConcurrencyTest : public ServiceFixture {};

TEST_F(ServiceConcurrencyTest, ManyStartersAndStoppersLoseNoStateChange) {
  const std::u16string image = ToUtf16(QN_SVC_TEST_SERVICE);
  Create(u"Alpha", image);
  Create(u"Beta", image);
  constexpr int kProcesses = 8, kThreads = 4, kRounds = 4;
  std::vector<std::unique_ptr<ChildProcess>> processes;
  for (int i = 0; i < kProcesses; ++i)
    processes.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        QN_SVC_CHURN, i % 2 ? "Beta" : "Alpha", i % 2 ? "Alpha" : "Beta", std::to_string(kRounds)}));
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { problems[i] = ChurnServices(u"Alpha", u"Beta", kRounds); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& problem : problems) EXPECT_EQ("", problem);
  for (auto& process : processes) {
    EXPECT_EQ("done", process->ReadLine().value_or("(nothing)"));
    EXPECT_EQ(0u, process->Wait());
  }

  // Whatever still runs is stopped, and then every life of each service left
  // its running and stopped entries, in turn, once each.
  for (const char16_t* name : {u"Alpha", u"Beta"}) {
    ScHandle service = Open(name);
    SERVICE_STATUS status;
    // A stop a churner sent may still be under way: only a service starting
    // or running is stopped here.
    const DWORD state = Status(service.Get()).dwCurrentState;
    if (state == SERVICE_START_PENDING || state == SERVICE_RUNNING) {
      ASSERT_TRUE(WaitFor(service.Get(), SERVICE_RUNNING));
      ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    }
    ASSERT_TRUE(WaitFor(service.Get(), SERVICE_STOPPED));
    EXPECT_EQ(0u, Status(service.Get()).dwWin32ExitCode);
  }
  std::map<std::string, int> lives;
  size_t allLives = 0;
  for (const EventLogRecord& record : ReadEventLog(kApplicationLog))
    if (record.strings.at(0) == u"main entered") {
      ++lives[ToUtf8(record.source)];
      ++allLives;
    }
  std::map<std::string, std::vector<std::string>> transitions;
  for (const std::string& event : SystemEventsOnceThere(7036, 2 * allLives)) {
    const size_t bar = event.find('|');
    transitions[event.substr(0, bar)].push_back(event.substr(bar + 1));
  }
  for (const char* name : {"Alpha", "Beta"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string>& seen = transitions[name];
    ASSERT_EQ(static_cast<size_t>(2 * lives[name]), seen.size());
    EXPECT_GT(lives[name], 0);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(i % 2 ? "stopped" : "running", seen[i]);
  }
}

}  // namespace
}  // namespace qn::test

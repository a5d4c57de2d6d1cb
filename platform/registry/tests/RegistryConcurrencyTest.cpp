#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RegistryFixture.h"
#include "WideString.h"

extern char** environ;

namespace {

// Other processes running the test writer; they start when Go() closes their
// standard input.
class Writers {
 public:
  Writers() { EXPECT_EQ(pipe(m_pipe), 0); }
  ~Writers() {
    Go();
    for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
  }

  void Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), REGISTRY_TEST_WRITER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, m_pipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, m_pipe[1]);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    m_pids.push_back(pid);
  }

  void Go() {
    if (m_pipe[1] >= 0) close(m_pipe[1]);
    if (m_pipe[0] >= 0) close(m_pipe[0]);
    m_pipe[0] = m_pipe[1] = -1;
  }

  // True while any writer runs; collects exit codes of those that ended.
  bool Running() {
    bool running = false;
    for (pid_t& pid : m_pids) {
      if (pid == 0) continue;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        m_exitCodes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        pid = 0;
      } else {
        running = true;
      }
    }
    return running;
  }

  std::vector<int> Wait() {
    Go();
    for (pid_t& pid : m_pids) {
      if (pid == 0) continue;
      int status = 0;
      waitpid(pid, &status, 0);
      m_exitCodes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      pid = 0;
    }
    return m_exitCodes;
  }

 private:
  int m_pipe[2] = {-1, -1};
  std::vector<pid_t> m_pids;
  std::vector<int> m_exitCodes;
};

DWORD DwordOf(const qn::RegTreeSnapshot::Value& v) {
  DWORD d = 0;
  if (v.data.size() == 4) std::memcpy(&d, v.data.data(), 4);
  return d;
}

}  // namespace

using RegistryConcurrency = RegistryFixture;

TEST_F(RegistryConcurrency, ProcessesAndThreadsWritingAtOnceLoseNothing) {
  constexpr int kCount = 100;
  RegCloseKey(Create(u"Software\\Shared"));  // the database exists before anyone races to create it
  Writers writers;
  writers.Spawn({"write", "Software\\Shared", "ProcA", std::to_string(kCount)});
  writers.Spawn({"write", "Software\\Shared", "ProcB", std::to_string(kCount)});
  std::latch start(1);
  std::vector<std::thread> threads;
  std::vector<LSTATUS> results(2, ERROR_SUCCESS);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      start.wait();
      HKEY key = nullptr;
      LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr);
      for (int i = 0; rc == ERROR_SUCCESS && i < kCount; ++i) {
        std::u16string name = u"Thread" + std::u16string(1, char16_t(u'A' + t)) + qn::ToUtf16(std::to_string(i));
        DWORD value = static_cast<DWORD>(i);
        rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
      }
      RegCloseKey(key);
      results[t] = rc;
    });
  }
  writers.Go();
  start.count_down();
  for (auto& t : threads) t.join();
  for (int code : writers.Wait()) EXPECT_EQ(code, 0);
  EXPECT_EQ(results, std::vector<LSTATUS>(2, ERROR_SUCCESS));

  qn::RegTreeSnapshot tree;
  ASSERT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, u"Software\\Shared", tree), ERROR_SUCCESS);
  EXPECT_EQ(tree.values.size(), 4u * kCount);
  EXPECT_EQ(tree.subKeys.size(), 2u * kCount / 10);
  for (const char16_t* prefix : {u"ProcA", u"ProcB", u"ThreadA", u"ThreadB"}) {
    for (int i = 0; i < kCount; i += 37) {
      auto* v = tree.FindValue(prefix + qn::ToUtf16(std::to_string(i)));
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(DwordOf(*v), static_cast<DWORD>(i));
    }
  }
}

// Threads creating objects at once ask the change stamp side by side, each on
// a connection of its own: still, once a write is committed, no thread gets a
// stamp it could have got before it.
TEST_F(RegistryConcurrency, NoStampAfterAWriteEqualsOneFromBeforeIt) {
  constexpr int kReads = 40, kWrites = 8;
  HKEY key = Create(u"Software\\Stamped");
  std::set<DWORD64> before;
  for (int write = 0; write <= kWrites; ++write) {
    // More threads each round, so that readers are also opened after writes.
    const int threadCount = 1 + write;
    std::vector<std::vector<DWORD64>> seen(static_cast<size_t>(threadCount));
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kReads; ++i) seen[t].push_back(qn::RegGetChangeStamp());
      });
    for (auto& t : threads) t.join();
    std::set<DWORD64> now;
    for (const auto& stamps : seen) now.insert(stamps.begin(), stamps.end());
    EXPECT_EQ(now.count(0), 0u);
    for (DWORD64 stamp : now) EXPECT_EQ(before.count(stamp), 0u) << "write " << write << " went unseen";
    before.insert(now.begin(), now.end());
    const DWORD value = static_cast<DWORD>(write);
    ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// Another process replaces the tree over and over; every read sees one whole
// generation: all values present and equal.
TEST_F(RegistryConcurrency, AReaderNeverSeesHalfAReplacedTree) {
  RegCloseKey(Create(u"Software\\Quenmar Ltd\\Tarvel\\Settings"));
  Writers writers;
  writers.Spawn({"replace", "Software\\Quenmar Ltd\\Tarvel\\Settings", "50"});
  writers.Go();
  int reads = 0;
  DWORD lastGeneration = 0;
  bool running = true;
  while (running) {
    running = writers.Running();
    qn::RegTreeSnapshot tree;
    ASSERT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", tree), ERROR_SUCCESS);
    ++reads;
    if (tree.values.empty() && tree.subKeys.empty()) continue;  // before the first generation
    ASSERT_EQ(tree.values.size(), 20u);
    ASSERT_EQ(tree.subKeys.size(), 3u);
    DWORD generation = DwordOf(tree.values[0]);
    EXPECT_GE(generation, lastGeneration);
    lastGeneration = generation;
    for (const auto& v : tree.values) ASSERT_EQ(DwordOf(v), generation);
    for (const auto& sub : tree.subKeys) {
      ASSERT_EQ(sub.tree.values.size(), 5u);
      for (const auto& v : sub.tree.values) ASSERT_EQ(DwordOf(v), generation);
    }
  }
  for (int code : writers.Wait()) EXPECT_EQ(code, 0);
  EXPECT_EQ(lastGeneration, 50u);
  RecordProperty("reads", reads);
}

// A thread the process does not join (a server's accept loop, say) may still
// read the registry while the process exits: the registry's own tables are
// still there for it.
TEST_F(RegistryConcurrency, TheRegistryStillAnswersWhileTheProcessExits) {
  HKEY key = Create(u"Software\\AtExit");
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
            ERROR_SUCCESS);
  RegCloseKey(key);
  Writers reader;
  reader.Spawn({"read-at-exit", "Software\\AtExit", "Value"});
  EXPECT_EQ(reader.Wait(), std::vector<int>{0});
}

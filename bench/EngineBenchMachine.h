// A machine for the engine's benchmarks: a temporary machine root with a
// one-server organisation whose mailboxes the benchmark fills, the service's
// profile, the deliverables registered, and the service stand-in of the main
// job wired to run passes with every age at one day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "CServiceStandIn.h"
#include "CWorkList.h"
#include "Directory.h"
#include "MachineLoad.h"
#include "OrgDatabase.h"
#include "SampleFiles.h"

class EngineBenchMachine {
 public:
  // One attachment of a generated message.
  struct Attachment {
    std::u16string fileName;
    const qn::store::admin::Bytes* data;
  };

  EngineBenchMachine();
  ~EngineBenchMachine();
  EngineBenchMachine(const EngineBenchMachine&) = delete;
  EngineBenchMachine& operator=(const EngineBenchMachine&) = delete;

  // A mailbox of a sample user; answers its Inbox.
  int64_t AddMailbox(const std::u16string& displayName, const std::u16string& account);
  // `count` received messages in the folder, in one transaction, aged 2 to
  // 400 days; message i carries attachments(i) (none when empty).
  void AddMessages(int64_t folderId, int count, const std::function<std::vector<Attachment>(int)>& attachments);

  // After filling: the service profile, the registrations and the stand-in.
  void Ready();
  // One pass over every mailbox on `workers` threads; answers failed items.
  size_t Pass(bool analysis, int workers);

  CServiceStandIn& Service() { return *m_service; }
  const std::filesystem::path& Root() const { return m_root; }
  qn::store::OrgDatabase& Db() { return *m_db; }

 private:
  std::filesystem::path m_root;
  std::shared_ptr<qn::store::OrgDatabase> m_db;
  std::optional<qn::Directory> m_directory;
  std::u16string m_profile;
  CWorkList m_work;
  std::unique_ptr<CServiceStandIn> m_service;
};

// The process's peak resident memory (VmHWM) in KB; ResetPeakMemory starts
// a new peak from the current size where the kernel allows it.
long PeakMemoryKb();
void ResetPeakMemory();

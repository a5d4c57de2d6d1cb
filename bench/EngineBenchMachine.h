// A machine for the engine's benchmarks: a temporary machine root with a
// one-server organisation whose mailboxes the benchmark fills, the service's
// profile, the deliverables registered, and the service's control in this
// process, every mailbox and the public folders selected, every age at one
// day and every other option at the engine's defaults, and the folder of the
// daily log made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Atl.h"
#include "Directory.h"
#include "MachineLoad.h"
#include "OrgDatabase.h"
#include "QnTarvLib.h"
#include "RunFigures.h"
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

  // After filling: the service profile, the registrations and the control.
  void Ready();
  // One one-off pass of the control over its selection on `workers` threads
  // (the service runs several only for ten selected mailboxes or more);
  // answers the items the pass did not reach.
  size_t Pass(bool analysis, int workers);
  // What the last analysis pass predicted, or every processing pass saved.
  const qn::RunFigures& Read(bool analysis) const { return analysis ? m_predicted : m_saved; }

  const std::filesystem::path& Root() const { return m_root; }
  qn::store::OrgDatabase& Db() { return *m_db; }

 private:
  // The running totals of the control's processing statistics.
  qn::RunFigures ProcessingTotals() const;

  std::filesystem::path m_root;
  std::shared_ptr<qn::store::OrgDatabase> m_db;
  std::optional<qn::Directory> m_directory;
  CComPtr<ITarvelControl> m_control;
  qn::RunFigures m_before, m_predicted, m_saved;
};

// The process's peak resident memory (VmHWM) in KB; ResetPeakMemory starts
// a new peak from the current size where the kernel allows it.
long PeakMemoryKb();
void ResetPeakMemory();

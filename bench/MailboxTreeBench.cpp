// The mailbox page against the real service process, offscreen: a server of
// 10,000 mailboxes expanded under a checked and under a partially checked
// server, a mailbox of 1,000 folders expanded, a click on the check box of a
// server whose 10,000 mailboxes are shown, and the save of that selection.
// Beside each figure, the frames this process sent to the service per node:
// the calls it made, the calls it answered (the processors' callbacks) and
// the releases of the service's objects, counted on the socket.
#include <dlfcn.h>
#include <sys/socket.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "CMailboxTree.h"
#include "CWizardMailboxPage.h"
#include "MachineLoad.h"
#include "MsFormat.h"
#include "OrgDatabase.h"
#include "PageDriver.h"
#include "ServiceFixture.h"

namespace {

using qn::store::FolderRole;
using qn::store::OrgDatabase;

constexpr int kMailboxes = 10'000;
constexpr int kTopFolders = 100, kSubFolders = 9;  // 1,000 folders of their own
const char16_t kBigServer[] = u"BIG-SRV";
const char16_t kFolderMailbox[] = u"Folder Keeper";

// The remoting layer's frames leave by send(): a length, then the kind
// (1 a call, 2 an answer, 3 a release); releases may go ahead of another
// frame in the same send.
std::atomic<uint64_t> g_frames[4];

// The frames of one send, when it is a whole number of them.
void CountFrames(const uint8_t* bytes, size_t length) {
  uint64_t counted[4] = {};
  size_t at = 0;
  while (length - at >= 5 && bytes[at + 4] >= 1 && bytes[at + 4] <= 3) {
    uint32_t framed = 0;
    std::memcpy(&framed, bytes + at, sizeof framed);
    if (framed == 0 || framed > length - at - 4) return;
    ++counted[bytes[at + 4]];
    at += 4 + size_t{framed};
  }
  if (at != length) return;
  for (int kind = 1; kind <= 3; ++kind) g_frames[kind].fetch_add(counted[kind], std::memory_order_relaxed);
}

}  // namespace

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  using Send = ssize_t (*)(int, const void*, size_t, int);
  static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  CountFrames(static_cast<const uint8_t*>(buffer), length);
  return real(fd, buffer, length, flags);
}

namespace {

struct Frames {
  uint64_t calls = 0, answers = 0, releases = 0;
  static Frames Now() { return {g_frames[1].load(), g_frames[2].load(), g_frames[3].load()}; }
  Frames operator-(const Frames& o) const { return {calls - o.calls, answers - o.answers, releases - o.releases}; }
  Frames& operator+=(const Frames& o) {
    calls += o.calls;
    answers += o.answers;
    releases += o.releases;
    return *this;
  }
};

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::abort();
  }
}
void Require(HRESULT hr, const char* what) { Require(SUCCEEDED(hr), what); }

// The configuration tests' machine: the service executable as a local server,
// the default organisation, and beside it a server of 10,000 mailboxes, one
// of which holds 1,000 folders.
class TreeMachine : public ServiceFixture {
 public:
  void Start() {
    SetUp();
    MakeOrganisation();
    AddLargeServer();
    // Every mailbox of the large server listed, alternately checked and not:
    // what a partially checked server's mailboxes are read against.
    CComPtr<ITarvelMailboxList> mailboxes;
    Require(Control()->get_Mailboxes(&mailboxes), "mailboxes");
    for (int m = 0; m < kMailboxes; ++m) {
      CComPtr<ITarvelMailbox> entry;
      Require(mailboxes->Add(CComBSTR(Name(m)), &entry), "mailbox entry");
      Require(entry->put_Server(CComBSTR(kBigServer)), "mailbox server");
      Require(entry->put_SelectedForProcessing(m % 2 ? PSNotChecked : PSChecked), "mailbox state");
    }
  }
  void Stop() { TearDown(); }
  void TestBody() override {}

  static std::u16string Name(int m) { return m == 0 ? kFolderMailbox : qn::MsFormat(u"User %05d", m); }

  void SetServer(ProcessingStatus state) {
    CComPtr<ITarvelServerList> servers;
    Require(Control()->get_Servers(&servers), "servers");
    CComPtr<ITarvelServer> entry;
    Require(servers->Add(CComBSTR(kBigServer), &entry), "server entry");
    Require(entry->put_SelectedForProcessing(state), "server state");
  }

  // The folder mailbox's entry: its state and, partially checked, two
  // excluded folders that its tree no longer holds.
  void SetFolderMailbox(ProcessingStatus state) {
    CComPtr<ITarvelMailboxList> mailboxes;
    Require(Control()->get_Mailboxes(&mailboxes), "mailboxes");
    CComPtr<ITarvelMailbox> entry;
    Require(mailboxes->Add(CComBSTR(kFolderMailbox), &entry), "mailbox entry");
    Require(entry->put_Server(CComBSTR(kBigServer)), "mailbox server");
    Require(entry->put_SelectedForProcessing(state), "mailbox state");
    CComPtr<ITarvelFolderList> folders;
    Require(entry->get_ExcludedFolders(&folders), "excluded folders");
    Require(folders->Clear(), "clear");
    if (state != PSPartiallyChecked) return;
    for (const char16_t* id : {u"0001-gone", u"0002-gone"}) {
      CComPtr<ITarvelFolder> folder;
      Require(folders->Add(CComBSTR(id), &folder), "folder");
      Require(folder->put_SelectedForProcessing(PSNotChecked), "folder state");
    }
  }

  // A wizard on the mailbox page, its servers read.
  CWizardMailboxPage* Open() {
    m_host.reset();
    m_host.emplace(m_settings.get(), [] { return new CWizardMailboxPage(true); });
    auto* page = static_cast<CWizardMailboxPage*>(m_host->GetActivePage());
    Require(page != nullptr, "page");
    return page;
  }
  void Close() { m_host.reset(); }

 private:
  void AddLargeServer() {
    const auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
    const auto first = db->FindServer(u"TARVEL-SRV");
    Require(first.has_value(), "default server");
    const std::u16string serverDn = first->legacyDn.substr(0, first->legacyDn.rfind(u"/cn=") + 4) + kBigServer;
    db->InTransaction([&] {
      const int64_t server = db->AddServer(first->groupId, kBigServer, serverDn);
      const int64_t store = db->AddStore(server, false, std::u16string(u"Mailbox Store (") + kBigServer + u")");
      for (int m = 0; m < kMailboxes; ++m) {
        const std::u16string account = qn::MsFormat(u"user%05d", m);
        const int64_t mailbox = db->AddMailbox(store, Name(m), account, account + u"@tarvel.local",
                                               serverDn + u"/cn=Recipients/cn=" + account);
        if (m != 0) continue;
        const auto root = db->DefaultFolder(mailbox, FolderRole::Root);
        Require(root.has_value(), "root folder");
        const char16_t* classes[] = {u"IPF.Note", u"IPF.Appointment", u"IPF.Contact", u"IPF.Task", u"IPF.StickyNote"};
        for (int t = 0; t < kTopFolders; ++t) {
          const int64_t top = db->AddFolder(root->id, qn::MsFormat(u"Project %03d", t), classes[t % 5]);
          for (int s = 0; s < kSubFolders; ++s) db->AddFolder(top, qn::MsFormat(u"Part %d", s), u"IPF.Note");
        }
      }
    });
  }

  std::optional<CPageHost> m_host;
};

TreeMachine& Machine() {
  static TreeMachine* machine = [] {
    auto* made = new TreeMachine;
    made->Start();
    return made;
  }();
  return *machine;
}
bool g_started = false;

QTreeWidgetItem* Find(CMailboxTree* tree, const std::u16string& name) {
  const auto found = tree->findItems(QString::fromStdU16String(name), Qt::MatchExactly | Qt::MatchRecursive);
  Require(!found.isEmpty(), "node");
  return found.front();
}

// Right on the node, as the administrator expands it, then the tree painted.
void Expand(CMailboxTree* tree, QTreeWidgetItem* item) {
  tree->setCurrentItem(item);
  QTest::keyClick(tree, Qt::Key_Right);
  tree->viewport()->repaint();
}

int CountNodes(QTreeWidgetItem* item) {
  int count = item->childCount();
  for (int i = 0; i < item->childCount(); ++i) count += CountNodes(item->child(i));
  return count;
}

// Frames per node and the machine beside the figure.
void Report(benchmark::State& state, const Frames& sent, int nodes) {
  const double runs = static_cast<double>(state.iterations()) * nodes;
  state.counters["nodes"] = nodes;
  state.counters["calls_per_node"] = static_cast<double>(sent.calls) / runs;
  state.counters["answers_per_node"] = static_cast<double>(sent.answers) / runs;
  state.counters["releases_per_node"] = static_cast<double>(sent.releases) / runs;
  const MachineLoad load = CurrentLoad();
  state.counters["load_avg"] = load.loadAverage;
  state.counters["cores"] = load.cores;
}

// The large server expanded: its 10,000 mailboxes read through the server
// processor and shown. Argument: the server's state (checked: the mailboxes
// take it; partially checked: each is read against its list entry).
void BM_ExpandServer(benchmark::State& state) {
  TreeMachine& machine = Machine();
  g_started = true;
  machine.SetServer(static_cast<ProcessingStatus>(state.range(0)));
  state.SetLabel(state.range(0) == PSChecked ? "server checked" : "server partially checked");
  Frames sent;
  int nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CMailboxTree* tree = machine.Open()->Tree();
    QTreeWidgetItem* server = Find(tree, kBigServer);
    const Frames before = Frames::Now();
    state.ResumeTiming();
    Expand(tree, server);
    state.PauseTiming();
    sent += Frames::Now() - before;
    nodes = server->childCount();
    machine.Close();
    state.ResumeTiming();
  }
  Report(state, sent, nodes);
}
BENCHMARK(BM_ExpandServer)
    ->Arg(PSChecked)
    ->Arg(PSPartiallyChecked)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The folder mailbox expanded under a partially checked server: its folders
// read as the service account sees them, each with its image. Argument: the
// mailbox's state (partially checked: each folder is read against the
// mailbox's excluded folders).
void BM_ExpandMailbox(benchmark::State& state) {
  TreeMachine& machine = Machine();
  g_started = true;
  machine.SetServer(PSPartiallyChecked);
  machine.SetFolderMailbox(static_cast<ProcessingStatus>(state.range(0)));
  state.SetLabel(state.range(0) == PSChecked ? "mailbox checked" : "mailbox partially checked");
  CMailboxTree* tree = machine.Open()->Tree();
  Expand(tree, Find(tree, kBigServer));
  Frames sent;
  int nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTreeWidgetItem* mailbox = Find(tree, kFolderMailbox);
    tree->collapseItem(mailbox);
    // Read afresh, as a new page would.
    tree->Selection().RemoveChildren(CMailboxTree::NodeOf(mailbox));
    CMailboxTree::NodeOf(mailbox)->record.expanded = false;
    const Frames before = Frames::Now();
    state.ResumeTiming();
    Expand(tree, mailbox);
    state.PauseTiming();
    sent += Frames::Now() - before;
    nodes = CountNodes(mailbox);
    state.ResumeTiming();
  }
  machine.Close();
  Report(state, sent, nodes);
}
BENCHMARK(BM_ExpandMailbox)
    ->Arg(PSChecked)
    ->Arg(PSPartiallyChecked)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A click on the check box of the expanded, checked large server: its 10,000
// mailboxes unchecked (and checked again by the next click), the tree painted.
void BM_ClickServer(benchmark::State& state) {
  TreeMachine& machine = Machine();
  g_started = true;
  machine.SetServer(PSChecked);
  CMailboxTree* tree = machine.Open()->Tree();
  QTreeWidgetItem* server = Find(tree, kBigServer);
  Expand(tree, server);
  tree->scrollToItem(server);
  const Frames before = Frames::Now();
  for (auto _ : state) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->StateIconCentre(server));
    tree->viewport()->repaint();
  }
  Report(state, Frames::Now() - before, server->childCount());
  machine.Close();
}
BENCHMARK(BM_ClickServer)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// The page's save with the large server expanded and checked: the service's
// lists rebuilt from the tree (10,000 mailbox entries, reconciled against
// their servers) and the configuration saved.
void BM_SaveSelection(benchmark::State& state) {
  TreeMachine& machine = Machine();
  g_started = true;
  machine.SetServer(PSChecked);
  CWizardMailboxPage* page = machine.Open();
  CMailboxTree* tree = page->Tree();
  QTreeWidgetItem* server = Find(tree, kBigServer);
  Expand(tree, server);
  const Frames before = Frames::Now();
  for (auto _ : state) page->SaveSelection();
  Report(state, Frames::Now() - before, server->childCount());
  machine.Close();
}
BENCHMARK(BM_SaveSelection)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The service process ends with the machine.
  if (g_started) Machine().Stop();
  return 0;
}

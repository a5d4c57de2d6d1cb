#include "EngineBenchMachine.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "AgeOptions.h"
#include "CTarvelControl.h"
#include "Com.h"
#include "DeliverableRegistration.h"
#include "Error.h"
#include "InProcessMachine.h"
#include "MachineRoot.h"
#include "MapiTags.h"
#include "OrganisationBuilder.h"
#include "OrganisationSetup.h"
#include "PassRunner.h"
#include "PropValue.h"
#include "Registry.h"
#include "SampleGenerator.h"
#include "ServiceManagerClient.h"
#include "TimeApi.h"

using qn::store::OrgDatabase;
using qn::store::PropMap;
using qn::store::PropValue;

namespace {

constexpr uint64_t kDay = 864000000000ull;  // FILETIME ticks

uint64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

EngineBenchMachine::EngineBenchMachine() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qn-engine-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw qn::Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no temporary machine root");
  m_root = pattern;
  setenv("TARVEL_ROOT", m_root.c_str(), 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the benchmark's thread, once per process in effect
  m_db = OrgDatabase::Create(OrgDatabase::DefaultPath());
  m_directory.emplace(qn::Directory::Open());
  qn::store::admin::OrganisationBuilder builder(m_db, *m_directory);
  builder.CreateOrganisation(u"Bench", u"First Administrative Group", {u"EXCH1"});
}

EngineBenchMachine::~EngineBenchMachine() {
  if (m_control) {
    m_control.Release();
    qn::bench::RevokeServiceClasses();
  }
  m_db.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

int64_t EngineBenchMachine::AddMailbox(const std::u16string& displayName, const std::u16string& account) {
  qn::store::admin::OrganisationBuilder builder(m_db, *m_directory);
  qn::store::admin::SampleGenerator generator(m_db, {});
  const int64_t mailbox = generator.AddSampleMailbox(builder, u"EXCH1", displayName, account);
  return m_db->DefaultFolder(mailbox, qn::store::FolderRole::Inbox)->id;
}

void EngineBenchMachine::AddMessages(int64_t folderId, int count,
                                     const std::function<std::vector<Attachment>(int)>& attachments) {
  const uint64_t now = Now();
  m_db->InTransaction([&] {
    for (int i = 0; i < count; ++i) {
      const uint64_t sent = now - (2 + static_cast<uint64_t>(i) * 7919 % 399) * kDay;
      PropMap props{{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"Benchmark message " + std::u16string(1, u'A' + i % 26))},
                    {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(u"IPM.Note")},
                    {PROP_ID(PR_CLIENT_SUBMIT_TIME), PropValue::SysTime(sent)},
                    {PROP_ID(PR_MESSAGE_DELIVERY_TIME), PropValue::SysTime(sent + 600000000ull)},
                    {PROP_ID(PR_BODY_W), PropValue::Text(std::u16string(400, u'b'))}};
      std::vector<PropMap> files;
      for (const Attachment& a : attachments ? attachments(i) : std::vector<Attachment>{})
        files.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(*a.data)},
                         {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(a.fileName)},
                         {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}});
      m_db->CreateMessage(folderId, props, files);
    }
  });
}

void EngineBenchMachine::Ready() {
  // The store copies each file's log into the file on a thread of its own;
  // the setup's copies are waited for here, so that the first pass timed
  // does not pay for the setup's writes.
  for (const std::filesystem::path& file : m_db->Files()) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 60000);
      sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  const std::u16string profile = PrepareOrganisation(0).profileName;
  std::string failure;
  if (const HRESULT hr = RegisterDeliverables(DeliverableFolder(), failure); FAILED(hr)) throw qn::Error(hr, failure);
  qn::bench::CreateProductKey();
  qn::bench::RegisterServiceClasses();
  m_control = qn::bench::CreateInProcessControl();
  qn::bench::Require(m_control->put_ProfileName(CComBSTR(profile.c_str())));
  CComPtr<ITarvelServerList> servers;
  qn::bench::Require(m_control->get_Servers(&servers));
  CComPtr<ITarvelServer> server;
  qn::bench::Require(servers->Add(CComBSTR(u"EXCH1"), &server));
  qn::bench::Require(server->put_SelectedForProcessing(PSChecked));
  qn::bench::Require(m_control->put_MyMailboxSelectedForProcessing(VARIANT_TRUE));
  qn::bench::Require(m_control->put_PublicFoldersSelectedForProcessing(PSChecked));
  CComPtr<ITVAttachmentProcessor> attachments;
  CComPtr<ITVBestPractises> housekeeping;
  qn::bench::Require(m_control->get_AttachmentProcessor(&attachments));
  qn::bench::Require(m_control->get_BestPractises(&housekeeping));
  qn::LowerAges(attachments, housekeeping, 1);
  // The daily log's folder made, as setup makes the one it configures:
  // without it the log's writer tries to open its file again for every row
  // (a path looked up through missing folders), which the passes would be
  // timed with.
  CComPtr<ITVLogging> logging;
  CComPtr<ITVLoggingOptions> logOptions;
  CComBSTR logFolder;
  qn::bench::Require(m_control->get_Logging(&logging));
  qn::bench::Require(logging->get_Options(&logOptions));
  qn::bench::Require(logOptions->get_Location(&logFolder));
  std::filesystem::create_directories(qn::MapWindowsPath(std::u16string_view(logFolder, logFolder.Length())));
  qn::bench::Require(logging->ReloadOptions());
  // The engine's statistics outlive a control in this process: this
  // machine's figures are what they grow by from here.
  m_before = ProcessingTotals();
}

qn::RunFigures EngineBenchMachine::ProcessingTotals() const {
  CComPtr<ITVStatistics> statistics;
  qn::bench::Require(m_control->get_Statistics(&statistics));
  return qn::ctl::ReadStatistics(statistics);
}

size_t EngineBenchMachine::Pass(bool analysis, int workers) {
  // The control runs the machine's processors plus one when several may run.
  std::filesystem::create_directories(m_root / "machine");
  std::ofstream(m_root / "machine" / "processors") << (workers > 1 ? workers - 1 : 1) << "\n";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CTarvelSettingsStore::kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    throw qn::Error(E_FAIL, "opening the product key failed");
  // A boolean of the product key is a VARIANT_BOOL sign-extended.
  const DWORD multithread = workers > 1 ? 0xFFFFFFFF : 0;
  RegSetValueExW(key, u"Multithread", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&multithread), sizeof multithread);
  RegCloseKey(key);

  std::ostringstream progress;
  // No service is installed here: the manager is asked only when a pass fails.
  const qn::ctl::ServiceManagerClient manager(u"QnTarv");
  const qn::ctl::PassOutcome outcome = qn::ctl::PassRunner(m_control, manager, progress).Run(analysis, false);
  if (analysis) {
    m_predicted = outcome.figures;
  } else {
    m_saved = ProcessingTotals().Since(m_before);
  }
  if (outcome.end == qn::ctl::PassEnd::Complete) return 0;
  return outcome.max > outcome.position ? outcome.max - outcome.position : 1;
}

long PeakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void ResetPeakMemory() {
  // "5" resets the peak to the current size (Linux 4.0 and later).
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

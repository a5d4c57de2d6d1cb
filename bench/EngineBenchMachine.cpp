#include "EngineBenchMachine.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Com.h"
#include "DeliverableRegistration.h"
#include "Error.h"
#include "MapiTags.h"
#include "OrganisationBuilder.h"
#include "OrganisationSetup.h"
#include "PropValue.h"
#include "SampleGenerator.h"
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
  m_service.reset();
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
  m_profile = PrepareOrganisation(0).profileName;
  std::string failure;
  if (const HRESULT hr = RegisterDeliverables(DeliverableFolder(), failure); FAILED(hr)) throw qn::Error(hr, failure);
  m_work = CWorkList::FromOrganisation(*m_db);
  m_service = std::make_unique<CServiceStandIn>();
  m_service->LowerAges(1);
}

size_t EngineBenchMachine::Pass(bool analysis, int workers) {
  return m_service->RunPass(analysis, m_work, workers, m_profile, nullptr);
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

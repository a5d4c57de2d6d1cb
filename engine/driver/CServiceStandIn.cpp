/*
 * Owns one set of shared COM objects and drives them through passes over a work list. The
 * constructor creates and wires them; RunPass then points both shared processors at the statistics
 * and the transaction manager of the chosen mode and starts threads that draw items from the list
 * until it is empty. A failing setup call becomes a qn::Error through Check, while a failing item
 * is only counted and reported. The mode lives in the shared processors, so two passes must not
 * overlap.
 */
#include "CServiceStandIn.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "AgeOptions.h"
#include "CProgressReporter.h"
#include "Com.h"
#include "FormatMessage.h"
#include "MachineRoot.h"
#include "OleAuto.h"
#include "StoreDefragmentation.h"
#include "WideString.h"

namespace {

// PR_LAST_MODIFICATION_TIME: what completed tasks are aged by, as the service
// hands it when its registry names none.
constexpr ULONG kTaskDateProperty = 0x30080040;

// Only failure codes throw; S_FALSE and other success codes pass as success.
void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw qn::Error(hr, what + " failed: " + CServiceStandIn::Describe(hr));
}

// Creates an object by CLSID as the service does: widest context, run, queried.
template <class I>
CComPtr<I> Create(REFCLSID clsid, const std::string& what) {
  // The object is first asked for IUnknown alone, so that OleRun can act on it before the
  // interface the caller wants is requested.
  CComPtr<IUnknown> object;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
        "creating the " + what);
  Check(OleRun(object), "running the " + what);
  CComPtr<I> result;
  Check(object->QueryInterface(I::kIID, reinterpret_cast<void**>(&result)), "asking the " + what);
  return result;
}

// The multithreaded apartment for the life of a worker.
class ApartmentScope {
 public:
  ApartmentScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ApartmentScope() {
    // S_FALSE (already initialised on this thread) also counts as a success that needs its own
    // CoUninitialize; a failed call must not be balanced.
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for one initialisation.
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
  // The constructor keeps its result instead of throwing, so that Worker can check it inside its
  // try block.
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

}  // namespace

std::string CServiceStandIn::Describe(HRESULT hr) {
  // The prefix, eight hex digits and the terminator take 11 characters.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  char16_t buffer[512] = {};
  // No arguments are passed, so inserts such as %1 have to stay as they are. For a code the system
  // has no text for, n is 0 and the answer is the hex code alone.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(hr), 0, buffer, 512, nullptr);
  std::string text = qn::ToUtf8(std::u16string_view(buffer, n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string(code) : std::string(code) + " (" + text + ")";
}

CServiceStandIn::CServiceStandIn() {
  // If a later step throws, the destructor does not run; the smart pointers filled so far release
  // their objects.
  m_host = CDriverHost::Create();
  if (!m_host) throw qn::Error(E_OUTOFMEMORY, "creating the host's advise object failed");
  // Each mode has its own manager and statistics, so what analysis predicts does not mix with what
  // processing did. The processors start out on the processing pair, and RunPass sets the pair
  // again for each pass.
  m_manager = Create<IQnTransactionManager2>(CLSID_QnTransactionManager, "transaction manager");
  m_analysisManager = Create<IQnTransactionManager2>(CLSID_QnTransactionManager, "analysis transaction manager");
  m_statistics = Create<ITVStatistics>(CLSID_TVStatistics, "statistics");
  m_analysisStatistics = Create<ITVStatistics>(CLSID_TVStatistics, "analysis statistics");
  m_attachments = Create<ITVAttachmentProcessor>(CLSID_TVAttachmentProcessor, "attachment processor");
  m_housekeeping = Create<ITVBestPractises>(CLSID_TVBestPractises, "housekeeping processor");

  // Wired as the service's control wires them before any worker runs.
  Check(m_attachments->put_TransactionManager(m_manager), "handing the attachment processor its transactions");
  Check(m_attachments->put_BestPractises(m_housekeeping), "handing the attachment processor the housekeeping");
  Check(m_attachments->put_Statistics(m_statistics), "handing the attachment processor its statistics");
  Check(m_housekeeping->put_TransactionManager(m_manager), "handing the housekeeping processor its transactions");
  Check(m_housekeeping->put_Statistics(m_statistics), "handing the housekeeping processor its statistics");
  Check(m_housekeeping->put_TaskDateProperty(kTaskDateProperty), "setting the task date property");
}

CServiceStandIn::~CServiceStandIn() {
  // The order matters: the loggers end while their managers are still open, and the processors let
  // go of the managers before these are closed.
  StopLoggers();
  m_attachments.Release();
  m_housekeeping.Release();
  m_statistics.Release();
  m_analysisStatistics.Release();
  // A manager whose list is not empty lives on until it is closed.
  if (m_manager) m_manager->Close();
  if (m_analysisManager) m_analysisManager->Close();
}

// The qn:: is needed, because inside the class the bare name would find this one-argument method.
void CServiceStandIn::LowerAges(LONG days) { qn::LowerAges(m_attachments, m_housekeeping, days); }

void CServiceStandIn::StartLoggers(const std::u16string& folder) {
  // The mapped path serves only to make the directory here; the loggers below are given the
  // Windows path.
  const std::filesystem::path local = qn::MapWindowsPath(folder);
  // With an error code the library does not throw its own exception, so callers see a qn::Error
  // here too.
  std::error_code error;
  if (local.empty()) throw qn::Error(HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "the log folder has no place");
  std::filesystem::create_directories(local, error);
  if (error)
    throw qn::Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                    "making the log folder " + local.string() + " failed: " + error.message());
  // Starting comes last, once the logger has its manager, its extra column and its file. A logger
  // that fails on the way is released by the lambda's own pointer.
  auto start = [](IQnTransactionManager2* manager, const std::u16string& file, const std::string& what) {
    CComPtr<ITransactionLogger> logger = Create<ITransactionLogger>(CLSID_TransactionLogger, what);
    Check(logger->put_TransactionManager(manager), "handing the " + what + " its transactions");
    // The column the engine's own product log has: the mailbox of each step.
    Check(logger->AddPropToLog(CComBSTR(u"Mailbox")), "giving the " + what + " its mailbox column");
    Check(logger->put_FileName(CComBSTR(file.c_str())), "opening the " + what + "'s file");
    Check(logger->put_Started(VARIANT_TRUE), "starting the " + what);
    return logger;
  };
  m_logger = start(m_manager, folder + u"MainJob.txt", "logger");
  m_analysisLogger = start(m_analysisManager, folder + u"Analysis.txt", "analysis logger");
  m_logFile = qn::MapWindowsPath(folder + u"MainJob.txt");
  m_analysisLogFile = qn::MapWindowsPath(folder + u"Analysis.txt");
}

void CServiceStandIn::StopLoggers() {
  // Taken by reference, so that Release empties the member itself. A second call, such as the
  // destructor's, then finds null and does nothing.
  auto stop = [](CComPtr<ITransactionLogger>& logger) {
    // The result is not checked, since this also runs in the destructor, where a throw would end
    // the program.
    if (logger) logger->put_Started(VARIANT_FALSE);
    logger.Release();
  };
  stop(m_logger);
  stop(m_analysisLogger);
}

void CServiceStandIn::Record(const std::u16string& title) {
  CComPtr<IQnTransaction> step;
  Check(m_manager->StartTransaction(&step), "starting a step");
  // The status belongs to the second interface; the query leaves the pointer null when the step
  // does not offer it.
  CComQIPtr<IQnTransaction2> step2(step);
  if (!step2) throw qn::Error(E_NOINTERFACE, "asking a step for its status failed");
  // The title goes in before the status, so the step already has its name when it turns complete.
  Check(step2->put_Title(CComBSTR(title.c_str())), "naming a step");
  Check(step2->put_Status(TSComplete), "completing a step");
}

bool CServiceStandIn::DefragmentStores() {
  // StopLoggers empties this pointer, so the call also throws after the loggers were stopped.
  if (!m_logger) throw qn::Error(E_UNEXPECTED, "defragmenting the stores needs the product log");
  return qn::DefragmentStores(m_logger);
}

size_t CServiceStandIn::RunPass(bool analysis, CWorkList& work, int workers, const std::u16string& profile,
                                CProgressReporter* reporter) {
  ITVStatistics* statistics = analysis ? m_analysisStatistics : m_statistics;
  IQnTransactionManager2* manager = analysis ? m_analysisManager : m_manager;
  // Only analysis starts from zero. The processing figures are not cleared here and add up over
  // several processing passes.
  if (analysis) {
    Check(statistics->Clear(), "clearing the analysis statistics");
    Check(manager->Clear(), "clearing the analysis transactions");
  }
  const VARIANT_BOOL mode = analysis ? VARIANT_TRUE : VARIANT_FALSE;
  // All of this is done before the first thread starts, because every worker uses these same two
  // processors.
  Check(m_attachments->put_AnalysisMode(mode), "switching the attachment processor's mode");
  Check(m_attachments->put_TransactionManager(manager), "handing the attachment processor its transactions");
  Check(m_attachments->put_Statistics(statistics), "handing the attachment processor its statistics");
  Check(m_housekeeping->put_AnalysisMode(mode), "switching the housekeeping processor's mode");
  Check(m_housekeeping->put_TransactionManager(manager), "handing the housekeeping processor its transactions");
  Check(m_housekeeping->put_Statistics(statistics), "handing the housekeeping processor its statistics");

  work.Rewind();
  m_host->ResetCounts();
  std::atomic<size_t> failed{0};
  // At least one thread and no more than there are items: 4 workers for 2 items give 2 threads, 0
  // workers give 1, and an empty list gives 1 that finds nothing to do. The lower bound is applied
  // before the cast, since a negative number would turn into a huge one.
  const size_t count = std::min(static_cast<size_t>(std::max(workers, 1)), std::max<size_t>(work.Size(), 1));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i)
    threads.emplace_back([&, this] { Worker(analysis, work, profile, reporter, failed); });
  // The threads hold references to this method's locals, so it must not return before they have
  // ended.
  for (std::thread& t : threads) t.join();
  // A worker that could not start leaves its items to the others; an item
  // that no worker took counts as failed.
  while (auto left = work.Next()) {
    // Reached only when all workers gave up early, since one that keeps going empties the list.
    ++failed;
    if (reporter) reporter->ItemDone(qn::ToUtf8(left->displayName), "no worker was left to process it");
  }
  return failed;
}

void CServiceStandIn::Worker(bool analysis, CWorkList& work, const std::u16string& profile, CProgressReporter* reporter,
                             std::atomic<size_t>& failed) {
  // Declared outside the try block, so that the processor and its other COM pointers are released
  // before the apartment is left.
  ApartmentScope apartment;
  try {
    Check(apartment.Result(), "joining the multithreaded apartment");
    // Each worker owns its processor, given the shared objects of the mode.
    CComPtr<ITVMailboxProcessor> processor = Create<ITVMailboxProcessor>(CLSID_TVMailboxProcessor, "mailbox processor");
    Check(processor->put_AttachmentProcessor(m_attachments), "handing the mailbox processor its attachment processor");
    Check(processor->put_BestPractises(m_housekeeping), "handing the mailbox processor its housekeeping processor");
    Check(processor->put_Statistics(Statistics(analysis)), "handing the mailbox processor its statistics");
    Check(processor->put_TransactionManager(analysis ? m_analysisManager : m_manager),
          "handing the mailbox processor its transactions");
    ULONG connection = 0;
    // The host is registered before the first item, so it is there to answer from the start.
    Check(processor->Advise(m_host, &connection), "registering the host with the mailbox processor");
    const CComBSTR profileName(profile.c_str());
    while (auto item = work.Next()) {
      HRESULT hr = S_OK;
      if (item->kind == WorkItem::Kind::PublicFolders) {
        hr = processor->ProcessPublicFolders(profileName);
      } else {
        // Filled by the call but not read: success is judged by the HRESULT alone.
        VARIANT_BOOL processed = VARIANT_FALSE;
        hr = processor->ProcessMailbox(profileName, CComBSTR(item->server.c_str()), CComBSTR(item->storeDN.c_str()),
                                       CComBSTR(item->account.c_str()), CComBSTR(item->email.c_str()), &processed);
      }
      // A failed item does not end the loop; the worker goes on with the next one.
      if (FAILED(hr)) ++failed;
      if (reporter) reporter->ItemDone(qn::ToUtf8(item->displayName), FAILED(hr) ? Describe(hr) : std::string());
    }
    processor->Unadvise(connection);
  } catch (const qn::Error& e) {
    // An exception that left the thread function would end the whole program. The items this
    // worker did not take remain in the list for the others.
    ++failed;
    if (reporter) reporter->ItemDone("a worker", e.what());
  }
}

CServiceStandIn::Figures CServiceStandIn::Read(bool analysis) const {
  Figures f;
  Check(qn::ReadFigures(Statistics(analysis), f), "reading the statistics");
  return f;
}

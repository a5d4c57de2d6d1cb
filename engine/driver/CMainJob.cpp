/*
 * Runs the job from organisation setup to the final report, with results going to m_out and
 * progress and failures to m_progress. Run registers the components, builds the work list from the
 * organisation's database and sends it through Pass twice, first as analysis and then as
 * processing. It reads the figures after each pass and sets the store size before against the size
 * after. An exception at any step ends the run with exit code 1.
 */
#include "CMainJob.h"

#include <filesystem>
#include <system_error>

#include "CProgressReporter.h"
#include "DeliverableRegistration.h"
#include "Error.h"
#include "MachineRoot.h"
#include "MapiCode.h"
#include "OrganisationSetup.h"
#include "StoreReport.h"
#include "TempLeftovers.h"

using qn::Grouped;

namespace {

// The age (days) from which the job's passes take an item: low enough that
// most of the sample qualifies. Every other option keeps its default.
constexpr LONG kAgeDays = 7;
// Where the logs go, as the system's Windows path inside the machine root.
constexpr char16_t kLogFolder[] = u"C:\\Quenmar Tarvel\\Logs\\";

ULONGLONG FileBytes(const std::vector<std::filesystem::path>& files) {
  return qn::store::admin::StoreReport::FileBytes(files);
}

}  // namespace

CMainJob::CMainJob(MainJobOptions options, std::FILE* out, std::FILE* progress)
    : m_options(options), m_out(out), m_progress(progress) {}

int CMainJob::Run() {
  try {
    std::fprintf(m_out, "Machine root: %s\n", qn::GetMachineRoot().c_str());
    const PreparedOrganisation organisation = PrepareOrganisation(m_options.messagesPerMailbox);
    // Kept in a member because Pass hands it to the service in both passes.
    m_profile = organisation.profileName;
    std::fprintf(m_out, "Organisation: %s\n", organisation.description.c_str());

    std::string failure;
    const HRESULT hr = RegisterDeliverables(DeliverableFolder(), failure);
    if (FAILED(hr)) throw qn::Error(hr, "registering the components failed: " + failure);

    auto db = qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath());
    CWorkList work = CWorkList::FromOrganisation(*db);
    // An empty work list counts as a failure, so the job does not answer 0 without having
    // processed anything.
    if (work.Size() == 0) throw qn::Error(MAPI_E_NOT_FOUND, "the organisation has no mailbox and no public folders");
    std::fprintf(m_out, "Work list: %zu mailbox(es)%s on %zu server(s); %d worker(s)\n", work.Mailboxes(),
                 work.Size() > work.Mailboxes() ? " and the public folders" : "", work.Servers(), m_options.workers);

    CServiceStandIn service;
    // Set before either pass, so that prediction and processing choose items by the same age.
    service.LowerAges(kAgeDays);
    service.StartLoggers(kLogFolder);
    // The loggers are started first, so that what RemoveLeftovers records can reach the log.
    RemoveLeftovers(service);

    const int64_t before = StoreBytes(db);
    std::fprintf(m_out, "Store size before: %s bytes of mail in database files of %s bytes\n",
                 Grouped(static_cast<ULONGLONG>(before)).c_str(), Grouped(FileBytes(db->Files())).c_str());
    // Puts the opening lines out before the long passes, even when the output is buffered.
    std::fflush(m_out);

    // Failed items do not stop the job: the counts of both passes add up and decide the exit code,
    // so an item that fails in both counts twice.
    size_t failed = Pass(service, work, true);
    PrintFigures("Analysis predicted (nothing was changed):", service.Read(true), true);
    failed += Pass(service, work, false);
    const CServiceStandIn::Figures done = service.Read(false);
    PrintFigures("Processing saved:", done, false);
    std::fputs(qn::DesignDifferences(service.Read(true), done).c_str(), m_out);

    // The mail shrinks at once; the database file keeps its size until the
    // stores are defragmented, as the configuration program offers to do.
    const int64_t after = StoreBytes(db);
    // Positive when the mail shrank. Before 1000 and after 750 prints 250 bytes or 25.0% smaller;
    // after 1100 prints 100 bytes or 10.0% larger. With nothing before, the percentage is 0.0 and
    // no division by zero takes place.
    const int64_t change = before - after;
    const ULONGLONG magnitude = static_cast<ULONGLONG>(change < 0 ? -change : change);
    std::fprintf(m_out, "Store size after: %s bytes of mail (%s bytes or %.1f%% %s), database files %s bytes\n",
                 Grouped(static_cast<ULONGLONG>(after)).c_str(), Grouped(magnitude).c_str(),
                 before > 0 ? 100.0 * static_cast<double>(magnitude) / static_cast<double>(before) : 0.0,
                 change < 0 ? "larger" : "smaller", Grouped(FileBytes(db->Files())).c_str());
    // Copied while the database is open, because the file sizes are read again after db has been
    // given up.
    const std::vector<std::filesystem::path> files = db->Files();
    db.reset();  // the defragmentation compacts the files best when nobody else has them open
    // A problem here is only reported; it does not change the exit code.
    if (service.DefragmentStores())
      std::fprintf(m_out, "Database files after defragmenting the stores: %s bytes\n",
                   Grouped(FileBytes(files)).c_str());
    else
      std::fprintf(m_out,
                   "Defragmenting the stores reported a problem (see the log file); the database files have %s "
                   "bytes\n",
                   Grouped(FileBytes(files)).c_str());
    // Stopped only after defragmenting, because the message above sends the reader to the log for
    // its problems.
    service.StopLoggers();
    std::fprintf(m_out, "Log file: %s\nAnalysis log: %s\n", service.LogFile().c_str(),
                 service.AnalysisLogFile().c_str());
    std::fflush(m_out);
    if (failed > 0) {
      std::fprintf(m_progress, "tarvel-main: %zu work item(s) failed; see the log file %s\n", failed,
                   service.LogFile().c_str());
      return 1;
    }
    // Errors the engine recorded without failing a work item bring a notice, but the job still
    // answers 0.
    if (done.errors > 0)
      std::fprintf(m_progress, "tarvel-main: the engine recorded %s error(s); see the log file %s\n",
                   Grouped(done.errors).c_str(), service.LogFile().c_str());
    return 0;
  } catch (const qn::Error& e) {
    std::fprintf(m_progress, "tarvel-main: %s\n", e.Describe().c_str());
  } catch (const std::exception& e) {
    std::fprintf(m_progress, "tarvel-main: %s\n", e.what());
  }
  return 1;
}

void CMainJob::RemoveLeftovers(CServiceStandIn& service) {
  // A run that was killed leaves its temporary archives (attachment content)
  // behind; the next start removes them before its own work makes new ones.
  const std::u16string text = qn::DescribeTempLeftovers(qn::RemoveTempLeftovers());
  if (!text.empty()) service.Record(text);
}

size_t CMainJob::Pass(CServiceStandIn& service, CWorkList& work, bool analysis) {
  ITVStatistics* statistics = service.Statistics(analysis);
  // The detail callback refers to service and its statistics, so both have to outlive the
  // reporter.
  CProgressReporter reporter(m_progress, analysis ? "Analysis" : "Processing", work.Size(), [&service, statistics] {
    // Starting at 0 gives a printable number even if a getter fails without writing.
    ULONGLONG zipped = 0, errors = 0;
    statistics->get_AttachmentsZipped(&zipped);
    statistics->get_Errors(&errors);
    return Grouped(service.FoldersAsked()) + " folders, " + Grouped(zipped) + " attachments zipped, " +
           Grouped(errors) + " errors";
  });
  const size_t failed = service.RunPass(analysis, work, m_options.workers, m_profile, &reporter);
  // Ends the live line and its thread before Run prints figures, which could otherwise mix with it
  // on a shared terminal.
  reporter.Finish();
  return failed;
}

void CMainJob::PrintFigures(const char* heading, const CServiceStandIn::Figures& f, bool predicted) const {
  std::fputs(qn::FormatFigures(heading, f, predicted).c_str(), m_out);
  std::fflush(m_out);
}

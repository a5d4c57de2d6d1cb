// The engine as its callers reach it: registered from libQnTarvel.so and
// created by CLSID and ProgID through the registry of the machine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "Atl.h"
#include "Com.h"
#include "QnTarvelLib.h"
#include "Registry.h"

namespace {

// Loads the engine's library and the transaction library, lets each register its classes, then
// goes from ProgID to CLSID to live object for each row of a table. The order matters: TARVEL_ROOT
// is set before COM starts and before anything registers, and registration comes before the first
// lookup. Afterwards it follows the housekeeping options to their child object and checks that one
// ProgID is absent. Objects are released before COM is shut down and the temporary directory is
// removed.
TEST(QnTarvelServer, RegistersEveryClassWithItsProgIdsAndCreatesThemByClsid) {
  std::random_device random;
  // The random number keeps runs that share the temporary directory apart.
  const auto root = std::filesystem::temp_directory_path() / ("qn-engine-server-" + std::to_string(random()));
  std::filesystem::create_directories(root);
  // The last argument makes this replace a value inherited from the environment.
  setenv("TARVEL_ROOT", root.c_str(), 1);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // RTLD_NOW resolves the library's undefined functions while loading, so a missing one fails here
  // with the text of dlerror and not at some later call.
  void* library = dlopen(QNTARVEL_LIBRARY, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  // dlsym gives an untyped pointer; the cast must match the exported function's signature, since
  // nothing checks it. The null test comes before the first call.
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  // The logging object creates its product logger from the transaction library.
  void* ledgerline = dlopen(QN_LEDGERLINE_LIBRARY, RTLD_NOW);
  ASSERT_NE(ledgerline, nullptr) << dlerror();
  auto registerLedgerline = reinterpret_cast<HRESULT (*)()>(dlsym(ledgerline, "DllRegisterServer"));
  ASSERT_NE(registerLedgerline, nullptr);
  ASSERT_EQ(registerLedgerline(), S_OK);
  {
    // Some ProgIDs end in .1 and some carry no version. Where a class is listed in both forms, as
    // TVMailer is, both must lead to the same CLSID. A newly registered class needs a row here to
    // be covered.
    const struct {
      const char16_t* progId;
      const CLSID& clsid;
    } classes[] = {
        {u"Qn.TVStatistics.1", CLSID_TVStatistics},
        {u"Qn.TVStatisticsObserver", CLSID_TVStatisticsObserver},
        {u"Qn.TVAttachmentProcessorOptions.1", CLSID_TVAttachmentProcessorOptions},
        {u"Qn.TVBestPractisesOptions", CLSID_TVBestPractisesOptions},
        {u"Qn.RetentionPeriods.1", CLSID_TVRetentionPeriods},
        {u"Qn.TVMailboxProcessorOptions.1", CLSID_TVMailboxProcessorOptions},
        {u"Qn.TarvelControlLite.1", CLSID_TarvelControlLite},
        {u"Qn.TarvelControlLite", CLSID_TarvelControlLite},
        {u"Qn.TVServiceAccount.1", CLSID_TVServiceAccount},
        {u"Qn.AttachmentDataFileManager.1", CLSID_AttachmentDataFileManager},
        {u"Qn.AttachmentDataFile.1", CLSID_AttachmentDataFile},
        {u"Qn.TVMailProcessorAdvise.1", CLSID_TVMailProcessorAdvise},
        {u"Qn.TVBestPractisesAdvise.1", CLSID_TVBestPractisesAdvise},
        {u"Qn.TVAttachmentProcessorAdvise.1", CLSID_TVAttachmentProcessorAdvise},
        {u"Qn.HeaderRemovalCandidateRestrictor.1", CLSID_HeaderRemovalCandidateRestrictor},
        {u"Qn.HeaderRemovalCandidateSorter.1", CLSID_HeaderRemovalCandidateSorter},
        {u"Qn.HTMLRemovalCandidateRestrictor.1", CLSID_HTMLRemovalCandidateRestrictor},
        {u"Qn.HTMLRemovalCandidateSorter.1", CLSID_HTMLRemovalCandidateSorter},
        {u"Qn.TVAttachmentProcessorRestrictor.1", CLSID_TVAttachmentProcessorRestrictor},
        {u"Qn.TVBestPractisesRestrictor.1", CLSID_TVBestPractisesRestrictor},
        {u"Qn.TVPastAppointmentsRestrictor.1", CLSID_TVPastAppointmentsRestrictor},
        {u"Qn.TVTaskCompletionRestrictor.1", CLSID_TVTaskCompletionRestrictor},
        {u"Qn.SentAttachmentSorter.1", CLSID_SentAttachmentSorter},
        {u"Qn.ZipAttachmentSorter.1", CLSID_ZipAttachmentSorter},
        {u"Qn.ZipAttachmentSorter", CLSID_ZipAttachmentSorter},
        {u"Qn.ZipLargeAttachmentSorter.1", CLSID_ZipLargeAttachmentSorter},
        {u"Qn.TVSentDateSorter.1", CLSID_TVSentDateSorter},
        {u"Qn.TVAttachmentProcessor.1", CLSID_TVAttachmentProcessor},
        {u"Qn.TVAttachmentProcessor", CLSID_TVAttachmentProcessor},
        {u"Qn.TVMailboxProcessor.1", CLSID_TVMailboxProcessor},
        {u"Qn.TVMailboxProcessor", CLSID_TVMailboxProcessor},
        {u"Dravix.TVMailer.1", CLSID_TVMailer},
        {u"Dravix.TVMailer", CLSID_TVMailer},
        {u"Qn.TVMailerOptions.1", CLSID_TVMailerOptions},
        {u"Qn.TVLoggingOptions.1", CLSID_TVLoggingOptions},
        {u"Qn.TVLogging.1", CLSID_TVLogging},
        {u"Qn.TVLogging", CLSID_TVLogging},
    };
    for (const auto& c : classes) {
      const std::u16string progId = c.progId;
      // Each 16-bit unit is narrowed to a char for the trace, which loses nothing because the
      // ProgIDs in the table are plain ASCII.
      SCOPED_TRACE(std::string(progId.begin(), progId.end()));
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
      EXPECT_TRUE(clsid == c.clsid);
      CComPtr<IUnknown> object;
      // The CLSID just looked up is used and not the table's, so the object really comes by way of
      // its ProgID.
      ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
      EXPECT_EQ(OleRun(object), S_OK);
    }
    // The options object creates its child by CLSID inside the library.
    CComPtr<ITVBestPractisesOptions> options;
    ASSERT_EQ(CoCreateInstance(CLSID_TVBestPractisesOptions, nullptr, CLSCTX_ALL, ITVBestPractisesOptions::kIID,
                               reinterpret_cast<void**>(&options)),
              S_OK);
    CComPtr<ITVRetentionPeriods> periods;
    ASSERT_EQ(options->get_RetentionPeriods(&periods), S_OK);
    LONG deleted = 0;
    ASSERT_EQ(periods->get_DeletedItems(&deleted), S_OK);
    // 5 is the default that the option object tests expect for DeletedItems, so the child is
    // working and freshly initialised, not merely non-null.
    EXPECT_EQ(deleted, 5);
    // The interface no class implements is not registered.
    CLSID none{};
    // Any failure code will do; the lookup just must not succeed.
    EXPECT_NE(CLSIDFromProgID(u"Qn.TVAttachmentProcessorOptionsAdvise.1", &none), S_OK);
  }
  // The block above has closed, so its smart pointers have released their objects while COM was
  // still initialised.
  CoUninitialize();
  std::error_code ignored;
  // The overload taking an error code does not report failure by throwing, so leftover files
  // cannot fail the test.
  std::filesystem::remove_all(root, ignored);
}

}  // namespace

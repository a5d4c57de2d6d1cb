// The option and statistics sections of the saved configuration: which
// property of which engine object each value holds, how it is kept in the
// registry, and the order in which the values are written and read. Every
// function raises a COM error when a property call fails, and E_POINTER when
// an engine object is missing.
#pragma once

#include <string_view>

#include "CSettingsKey.h"
#include "QnTarvelLib.h"
#include "RegTreeSnapshot.h"

namespace qn::service::settings {

// A boolean as the saved configuration keeps it: the VARIANT_BOOL
// sign-extended to 32 bits (TRUE 0xFFFFFFFF, FALSE 0).
void WriteRegBool(qn::RegTreeSnapshot& key, std::u16string_view name, VARIANT_BOOL value);

// "Attachment Processor": the attachment options and EstimateZipSaving.
void SaveAttachmentProcessor(ITVAttachmentProcessor* processor, qn::RegTreeSnapshot& key);
void LoadAttachmentProcessor(ITVAttachmentProcessor* processor, const CSettingsKey& key);

// "Best Practises": the housekeeping switches and, in "Retention Periods",
// the day counts.
void SaveBestPractises(ITVBestPractises* bestPractises, qn::RegTreeSnapshot& key);
void LoadBestPractises(ITVBestPractises* bestPractises, const CSettingsKey& key);

// "Logging": the logging options and, in "Mailer", the SMTP options. The
// SMTP password is kept only in the machine's protected form; `saved`, the
// "Logging" key as it stands, keeps its protected password when that is
// still the password, so that it is written only when it changes.
void SaveLogging(ITVLogging* logging, qn::RegTreeSnapshot& key, const CSettingsKey* saved);
void LoadLogging(ITVLogging* logging, const CSettingsKey& key);

// "Statistics": the running totals (the error count is not kept). Loading
// clears the counters and adds each stored total.
void SaveStatistics(ITVStatistics* statistics, qn::RegTreeSnapshot& key);
void LoadStatistics(ITVStatistics* statistics, const CSettingsKey& key);

}  // namespace qn::service::settings

// The temporary files that mailbox processing makes in the machine's Temp
// folder, and their removal when a processing host starts after a run that
// ended without cleaning up (killed, or a power cut).
#pragma once

#include <cstddef>
#include <string>

namespace qn {

// Prefixes given to GetTempFileNameW: the engine's archive of an attachment
// while it is zipped, the zip component's archive while it is written, and
// the mail-object library's copy of a large attachment's data.
inline constexpr char16_t kEngineTempPrefix[] = u"QTV";
inline constexpr char16_t kZipTempPrefix[] = u"QZA";
inline constexpr char16_t kMailObjectTempPrefix[] = u"FNK";

struct TempLeftovers {
  std::u16string folder;  // the Temp folder, as a Windows path
  size_t removed = 0;
  size_t kept = 0;  // still held open by a live process, or refused by the file system
};

// Removes from the Temp folder every file named as GetTempFileNameW names
// them with the prefixes above (prefix, four hexadecimal digits, ".tmp")
// that no live process holds open. Other files there are left alone. Meant
// for the start of a processing host, before its own work makes such files.
TempLeftovers RemoveTempLeftovers();

// What a removal did, for the host's log: empty when it found nothing.
std::u16string DescribeTempLeftovers(const TempLeftovers& leftovers);

}  // namespace qn

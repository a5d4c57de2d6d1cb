// One run of Compress: takes the source (a file, or bytes from the sinks),
// names its entry, builds the archive and writes it.
#pragma once

#include <string>
#include <vector>

#include "ZipEventProxy.h"

namespace qn::zip {

class ZipSourceFile;

// The component's settings as they stood when Compress was called.
struct ZipSettings {
  LONG compressionLevel = 6;
  std::u16string sourceFile;  // empty: the source comes from the events
  std::u16string archiveFile;
};

class ZipJob {
 public:
  ZipJob(ZipSettings settings, const ZipEventProxy& events) : m_settings(std::move(settings)), m_events(events) {}

  // The result of Compress (a ZipResult). On failure nothing is written.
  LONG Run();

 private:
  LONG TakeFileSource(ZipSourceFile& source);
  LONG TakeMemorySource();
  LONG ReadMemoryData(LONG index, const std::u16string& name);
  // Sets entryName_ from the name a source was given under.
  LONG SetEntryName(const std::u16string& given);

  const ZipSettings m_settings;
  const ZipEventProxy& m_events;
  std::string m_entryName;  // UTF-8
  std::vector<BYTE> m_data;
};

}  // namespace qn::zip

// Building an archive of one entry and writing it to its file.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

struct zip;
struct zip_source;

namespace qn::zip {

// Builds, in memory, a standard PKZIP archive of one entry named entryName
// (UTF-8, flagged as such) holding data. Level 1-9 deflates at that level;
// level 0 stores the data uncompressed, as zip tools do for level 0.
// Answers ZRSuccess or ZRCompressionFailed. The data is taken and freed as
// soon as it is compressed, so that it and the archive's two copies are never
// all held at once.
LONG BuildArchive(const std::string& entryName, std::vector<BYTE>&& data, LONG level, std::vector<BYTE>& archive);
// The same with the entry's bytes from a libzip source that `makeEntry` makes
// for the archive; `compressed` runs once they are all compressed.
using EntrySource = std::function<zip_source*(struct zip*)>;
LONG BuildArchive(const std::string& entryName, const EntrySource& makeEntry, LONG level, std::vector<BYTE>& archive,
                  const std::function<void()>& compressed = {});

// Writes the archive to the file at the Windows path, replacing what is there.
// A file with content is replaced whole: the bytes go to a new file beside it,
// flushed, that then takes the archive's name, so a failure or a crash leaves
// the old file untouched. A new or empty file is written in place. A failure
// leaves no partial archive. Answers ZRSuccess or ZRCannotCreateArchive.
LONG WriteArchiveFile(std::u16string_view path, std::span<const BYTE> archive);

}  // namespace qn::zip

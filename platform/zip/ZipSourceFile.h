// A source file of the zip component, read in pieces while it is compressed.
#pragma once

#include <memory>
#include <string_view>

#include "Win32Types.h"

struct zip;
struct zip_source;

namespace qn::zip {

class ZipSourceFile {
 public:
  ZipSourceFile();
  ~ZipSourceFile();
  ZipSourceFile(const ZipSourceFile&) = delete;
  ZipSourceFile& operator=(const ZipSourceFile&) = delete;

  // Opens the file at the Windows path (shared for reading only, so a writer
  // that still holds it makes the open fail). Answers ZRSuccess,
  // ZRCannotOpenSource, or ZRSourceReadFailed when its size cannot be read.
  LONG Open(std::u16string_view path);
  // A libzip source that reads the open file in pieces, as the archive asks
  // for them, so the file is never held whole; this object outlives it.
  zip_source* MakeSource(struct zip* archive);
  // A read failed, or the file gave fewer bytes than its size.
  bool ReadFailed() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace qn::zip

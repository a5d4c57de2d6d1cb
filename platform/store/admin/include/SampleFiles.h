// The bytes of real files of several types, made in memory for the sample
// mailboxes and for benchmarks: each is a valid file of its type that the
// usual programs open. Deterministic: the same arguments give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn::store::admin {

using Bytes = std::vector<uint8_t>;

class SampleFiles {
 public:
  // Plain text of about `size` bytes (CRLF lines of words; compresses well).
  static Bytes Text(size_t size, uint64_t seed = 1);
  // A CSV table with a header line and `rows` rows.
  static Bytes Csv(size_t rows, uint64_t seed = 1);
  // A 24-bit uncompressed BMP of a gradient pattern.
  static Bytes Bmp(uint32_t width, uint32_t height);
  // A truecolour PNG (zlib-compressed, already small).
  static Bytes Png(uint32_t width, uint32_t height);
  // A PDF of `pages` pages of text with a correct cross-reference table.
  static Bytes Pdf(size_t pages, uint64_t seed = 1);
  // A Word document (.docx, itself a zip) with `paragraphs` paragraphs.
  static Bytes Docx(size_t paragraphs, uint64_t seed = 1);
  // A zip archive of the given entries (name, data), deflated.
  static Bytes Zip(const std::vector<std::pair<std::string, Bytes>>& entries);
  // RTF in MAPI's compressed-RTF container, in its uncompressed ("MELA") form.
  static Bytes CompressedRtf(std::string_view rtf);
  // A simple RTF document of the given paragraphs (ASCII text).
  static std::string Rtf(const std::vector<std::string>& paragraphs);
  // Words of sample prose, about `words` of them.
  static std::string Prose(size_t words, uint64_t seed);
};

}  // namespace qn::store::admin

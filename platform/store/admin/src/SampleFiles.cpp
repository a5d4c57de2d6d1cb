/*
 * Makes the bytes of sample files in memory: text, CSV, BMP, PNG, PDF, ZIP, DOCX and RTF. The
 * content comes from the arguments alone, with a seed choosing the words where there are any, and
 * no file or clock is read. Prose supplies the words for the text, PDF and DOCX forms, and Docx
 * hands its parts to Zip. The small byte writers above the methods fix the byte order each format
 * demands: low byte first for BMP and the RTF header, high byte first for PNG.
 */
#include "SampleFiles.h"

#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "AdminError.h"
#include "SampleRandom.h"

namespace qn::store::admin {
namespace {

// Prose and Csv pick from this list by index, so adding or moving a word changes what a seed
// produces. The words must stay plain lower-case letters: Prose capitalises by arithmetic, and no
// format here escapes or quotes them.
constexpr const char* kWords[] = {
    "quarterly", "report",  "meeting", "budget",   "project", "review",  "customer", "delivery", "schedule",
    "invoice",   "summary", "draft",   "approval", "team",    "office",  "update",   "planning", "figures",
    "contract",  "server",  "mailbox", "storage",  "archive", "results", "forecast", "agenda",   "minutes",
    "the",       "and",     "of",      "for",      "with",    "to",      "in",       "on",       "please",
};

// Low byte first: 0x1234 is written as 34 12.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// High byte first, as PNG wants its lengths, sizes and checksums.
void PutBE32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void Append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// The length field counts the data alone, while the checksum covers the type and the data but not
// the length.
void PngChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  // Marks where the type begins, just after the length, so that the checksum can start there.
  size_t start = out.size();
  Append(out, std::string_view(type, 4));
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBE32(out, static_cast<uint32_t>(crc));
}

// Gives back one reference to a source, which frees it only when no other is held. Zip depends on
// this to read the buffer after the archive is closed.
struct ZipSourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

[[noreturn]] void ZipFailure(const char* what) { throw AdminError(E_FAIL, std::string("zip: ") + what); }

}  // namespace

// Writes sentences of twelve words, each with a capital and a full stop. With 14 words the second
// sentence has two; with 0 the result is empty, without a stop.
std::string SampleFiles::Prose(size_t words, uint64_t seed) {
  SampleRandom random(seed);
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    std::string_view w = kWords[random.Below(std::size(kWords))];
    if (i % 12 == 0) {
      if (i) text += ". ";
      // Moves a lower-case ASCII letter to upper case without regard to the locale.
      text += static_cast<char>(w[0] - 'a' + 'A');
      text += w.substr(1);
    } else {
      text += ' ';
      text += w;
    }
  }
  if (words) text += '.';
  return text;
}

// Returns exactly `size` bytes: whole lines are added until there are enough, then the last is
// cut, perhaps within a word. Each line has its own seed. Seed 1 starts at 7919 and seed 2 at
// 15838, so files shorter than 7919 lines share no line seed.
Bytes SampleFiles::Text(size_t size, uint64_t seed) {
  Bytes out;
  out.reserve(size + 100);
  uint64_t line = 0;
  while (out.size() < size) {
    Append(out, Prose(10, seed * 7919 + line++));
    Append(out, "\r\n");
  }
  out.resize(size);
  return out;
}

Bytes SampleFiles::Csv(size_t rows, uint64_t seed) {
  SampleRandom random(seed);
  std::string text = "Id,Date,Customer,Product,Quantity,Amount\r\n";
  for (size_t i = 1; i <= rows; ++i) {
    char line[160];
    // Days end at 28, so the drawn date exists in every month, February included.
    snprintf(line, sizeof line, "%zu,2024-%02d-%02d,Customer %03d,%s,%d,%d.%02d\r\n", i,
             static_cast<int>(random.Between(1, 12)), static_cast<int>(random.Between(1, 28)),
             static_cast<int>(random.Below(500)), kWords[random.Below(std::size(kWords))],
             static_cast<int>(random.Between(1, 40)), static_cast<int>(random.Between(10, 9999)),
             static_cast<int>(random.Below(100)));
    text += line;
  }
  return Bytes(text.begin(), text.end());
}

// Writes a 14-byte file header, a 40-byte info header and the pixels, three bytes each in the
// order blue, green, red. A positive height means that the first row written is the bottom one.
Bytes SampleFiles::Bmp(uint32_t width, uint32_t height) {
  // Rows are padded to a multiple of four bytes: 50 pixels need 150 bytes and take 152.
  uint32_t rowSize = (width * 3 + 3) & ~3u;
  uint32_t imageSize = rowSize * height;
  Bytes out;
  out.reserve(54 + imageSize);
  Append(out, "BM");
  Put32(out, 54 + imageSize);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);  // BITMAPINFOHEADER
  Put32(out, width);
  Put32(out, height);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // BI_RGB
  Put32(out, imageSize);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      out.push_back(static_cast<uint8_t>(x * 255 / (width ? width : 1)));
      out.push_back(static_cast<uint8_t>(y * 255 / (height ? height : 1)));
      out.push_back(static_cast<uint8_t>(((x / 16 + y / 16) % 2) ? 200 : 60));
    }
    // Adds the zero bytes that bring the row to rowSize; without them every later row would be
    // shifted.
    out.resize(out.size() + (rowSize - width * 3), 0);
  }
  return out;
}

// Lays out the rows as PNG wants them before compression, a filter byte and then red, green and
// blue per pixel, packs the whole with zlib and wraps it in three chunks.
Bytes SampleFiles::Png(uint32_t width, uint32_t height) {
  Bytes raw;
  raw.reserve((width * 3 + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < width; ++x) {
      // Bars on a plain background, like a chart or a logo.
      bool bar = (x / 24) % 2 == 1 && y > height / 4 + (x / 24) * 7 % (height / 2 + 1);
      raw.push_back(bar ? 0x2E : 0xFF);
      raw.push_back(bar ? 0x75 : 0xFF);
      // The background's blue runs from 0xF0 to 0xFF and starts again every 16 rows, a faint
      // gradient.
      raw.push_back(bar ? 0xB6 : static_cast<uint8_t>(0xF0 + (y & 0x0F)));
    }
  }
  // compressBound gives the worst case as the buffer size. compress2 then replaces packedSize with
  // the size it used, and the buffer is cut to that.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw AdminError(E_FAIL, "png: compression failed");
  packed.resize(packedSize);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBE32(header, width);
  PutBE32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter set, no interlace
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", {});
  return out;
}

// Builds the objects in order, noting where each begins, and ends with the cross-reference table
// made from those offsets. Page p is object 4 + 2p and its contents 5 + 2p, so two pages use
// objects 4 to 7.
Bytes SampleFiles::Pdf(size_t pages, uint64_t seed) {
  if (pages == 0) pages = 1;
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;  // of objects 1..n
  // The number of an object is its place in `offsets`, so the calls below must keep to the order
  // in which other objects refer to them.
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  // 1 catalog, 2 page tree, 3 font, then a page and its contents per page.
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // The page tree comes before the pages, so their numbers are worked out ahead.
  for (size_t p = 0; p < pages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t p = 0; p < pages; ++p) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
           std::to_string(5 + 2 * p) + " 0 R >>");
    std::string stream = "BT /F1 11 Tf 72 740 Td 14 TL\n";
    // The quote operator moves to the next line and shows the string. Pages are 50 seeds apart and
    // use 45, so no two pages repeat a line seed.
    for (int line = 0; line < 45; ++line) stream += "(" + Prose(11, seed * 1000 + p * 50 + line) + ") '\n";
    stream += "ET";
    object("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  size_t xref = pdf.size();
  char entry[32];
  // The table has one entry more than there are objects, since entry 0 heads the list of free
  // ones.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    // Readers find an entry by its position, so each must be 20 bytes: ten digits, a space, five
    // digits, a space, the letter, a space and the line feed.
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return Bytes(pdf.begin(), pdf.end());
}

// Writes the archive into a memory source and reads it back from there. The entries' data is
// referred to, not copied, and libzip reads it during zip_close, so `entries` must stay unchanged
// until then.
Bytes SampleFiles::Zip(const std::vector<std::pair<std::string, Bytes>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipSourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) ZipFailure("no buffer");
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!archive) ZipFailure("cannot open the buffer");
  zip_source_keep(buffer.get());  // the archive's close would free it otherwise
  for (const auto& [name, data] : entries) {
    // zip_file_add takes over the source if it succeeds. If it fails the source is still ours and
    // has to be freed, and the archive is discarded with it.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      zip_discard(archive);
      ZipFailure("cannot add an entry");
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 1704067200, 0);  // fixed: same bytes every run
  }
  // This is where the entries are compressed and written. A failed close leaves the archive open,
  // so it must be discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    ZipFailure("cannot write the archive");
  }
  zip_source_t* s = buffer.get();
  if (zip_source_open(s) != 0) ZipFailure("cannot read the archive");
  zip_source_seek(s, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(s);
  zip_source_seek(s, 0, SEEK_SET);
  // A failed tell gives -1: the buffer is then empty, `got` is 0, and the comparison below reports
  // the failure.
  Bytes out(size > 0 ? static_cast<size_t>(size) : 0);
  zip_int64_t got = out.empty() ? 0 : zip_source_read(s, out.data(), out.size());
  zip_source_close(s);
  if (got != size) ZipFailure("short read of the archive");
  return out;
}

// Builds the smallest set of parts for a document: the content types, the relationship that points
// to the main part, and that part. Prose yields only letters, spaces and full stops, so the text
// goes into the XML unescaped.
Bytes SampleFiles::Docx(size_t paragraphs, uint64_t seed) {
  auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  std::string body;
  for (size_t i = 0; i < paragraphs; ++i) body += "<w:p><w:r><w:t>" + Prose(40, seed * 31 + i) + "</w:t></w:r></w:p>";
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      body + "</w:body></w:document>";
  return Zip({
      {"[Content_Types].xml",
       bytes("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
             "</Types>")},
      {"_rels/.rels",
       bytes("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"word/document.xml\"/></Relationships>")},
      {"word/document.xml", bytes(document)},
  });
}

// Backslashes and braces get a backslash before them, since RTF reads them as markup: "a{b"
// becomes "a\{b". Other characters are copied as they are, and each paragraph closes with its own
// mark.
std::string SampleFiles::Rtf(const std::vector<std::string>& paragraphs) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\viewkind4\\uc1\\pard\\f0\\fs20 ";
  for (const std::string& p : paragraphs) {
    for (char c : p) {
      if (c == '\\' || c == '{' || c == '}') rtf += '\\';
      rtf += c;
    }
    rtf += "\\par\r\n";
  }
  rtf += "}";
  return rtf;
}

Bytes SampleFiles::CompressedRtf(std::string_view rtf) {
  // Header: size of what follows the first field, raw size, "MELA" (the
  // uncompressed form), CRC 0 (uncompressed data carries none).
  Bytes out;
  out.reserve(rtf.size() + 16);
  // The 12 stands for the three fields of four bytes after this one: 100 bytes of RTF give 112
  // here and 100 in the next field.
  Put32(out, static_cast<uint32_t>(rtf.size() + 12));
  Put32(out, static_cast<uint32_t>(rtf.size()));
  // Written low byte first, this comes out as the letters M, E, L, A.
  Put32(out, 0x414C454D);
  Put32(out, 0);
  Append(out, rtf);
  return out;
}

}  // namespace qn::store::admin

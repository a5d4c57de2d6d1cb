/*
 * Walks a folder tree, reads each regular file whole and searches its bytes for the secret in two
 * encodings. A file is listed once even when both match, and an error in the walk ends it with
 * what was found so far.
 */
#include "SecretScan.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "WideString.h"

namespace qn::test {

namespace {

std::string Utf16Le(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    // Low byte first, whatever the host's byte order: U+20AC becomes AC 20.
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

bool Holds(const std::string& bytes, const std::string& needle) {
  return std::search(bytes.begin(), bytes.end(), std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
         bytes.end();
}

}  // namespace

std::vector<std::filesystem::path> FilesHoldingSecret(const std::filesystem::path& folder, std::u16string_view secret) {
  std::vector<std::filesystem::path> found;
  // An empty needle would match at the start of any file that has content.
  if (secret.empty()) return found;
  const std::string encodings[] = {qn::ToUtf8(secret), Utf16Le(secret)};
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator
           it(folder, std::filesystem::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // With the whole file in memory, no match can be split between two reads.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (std::any_of(std::begin(encodings), std::end(encodings),
                    [&](const std::string& needle) { return Holds(bytes, needle); }))
      found.push_back(it->path());
  }
  return found;
}

}  // namespace qn::test

/*
 * Maps a result code to a fixed English sentence through one stateless switch, and builds a text
 * from the number when the code is not a known one.
 */
#include "ZipResultText.h"

#include <string>

#include "ZipComponent.h"

namespace qn::zip {

std::u16string ResultText(LONG result) {
  switch (result) {
    case ZRSuccess:
      return u"The archive was written.";
    case ZRCannotOpenSource:
      return u"The source file could not be opened.";
    case ZRSourceReadFailed:
      return u"The source could not be read completely.";
    case ZRCannotCreateArchive:
      return u"The archive file could not be created.";
    case ZRCompressionFailed:
      return u"The data could not be compressed.";
    case ZRNoData:
      return u"No data was given to compress.";
    case ZRBadEntryName:
      return u"The name to store in the archive is empty or names no file.";
    case ZRTooManySources:
      return u"More than one source was given for one archive.";
    default: {
      // Decimal digits and a minus sign are ASCII, so widening them char by char gives valid
      // UTF-16: 987 becomes "Unknown zip result 987."
      const std::string number = std::to_string(result);
      return u"Unknown zip result " + std::u16string(number.begin(), number.end()) + u".";
    }
  }
}

}  // namespace qn::zip

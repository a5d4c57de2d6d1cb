/*
 * Puts a copy of an identity into the handle table as a token.
 */
#include "AccessToken.h"

#include <memory>

#include "HandleTable.h"

namespace qn {

HANDLE AccessToken::Open(const ThreadIdentity& identity) {
  return HandleTable::Instance().Insert(std::make_shared<AccessToken>(identity));
}

}  // namespace qn

#include "OrganisationServerQuestion.h"

#include <string_view>

#include "OrgDatabase.h"
#include "StoreError.h"

int QnIsOrganisationServer(const char16_t* computerName) {
  if (computerName == nullptr) return 0;
  try {
    const auto db = qn::store::OrgDatabase::Open(qn::store::OrgDatabase::DefaultPath());
    return db->FindServer(std::u16string_view(computerName)).has_value() ? 1 : 0;
  } catch (const qn::store::StoreError&) {
    return 0;  // no organisation, or one that cannot be read
  }
}

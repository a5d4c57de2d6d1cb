#include "OrganisationServerQuestion.h"

#include "OrgDatabase.h"
#include "ServiceManager.h"
#include "StoreError.h"

namespace qn::store {

bool IsOrganisationServer(std::u16string_view computerName) {
  try {
    const auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
    return db->FindServer(computerName).has_value();
  } catch (const StoreError&) {
    return false;  // no organisation, or one that cannot be read
  }
}

namespace {

// Registers the answer with the manager as soon as this library is loaded.
struct OrganisationServerRegistrar {
  OrganisationServerRegistrar() { SetOrganisationServerQuestion(&IsOrganisationServer); }
};
const OrganisationServerRegistrar kOrganisationServerRegistrar;

}  // namespace
}  // namespace qn::store

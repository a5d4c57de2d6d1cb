/*
 * Builds the organisation from the top down, because each Add call for a server, store, mailbox or
 * folder takes the id of its parent.
 */
#include "SmallOrganisation.h"

namespace qn::service::testing {

void AddSmallOrganisation(qn::store::OrgDatabase& db) {
  const int64_t group = db.AddGroup(u"First Administrative Group");
  const int64_t server = db.AddServer(group, kServerName, kServerDn);
  const int64_t mailStore = db.AddStore(server, false, u"Mailbox Store (EXCH1)");
  const int64_t publicStore = db.AddStore(server, true, u"Public Folder Store (EXCH1)");
  // WalkSmallOrganisation expects these three mailboxes in this order, and none of the system
  // mailboxes added after them.
  db.AddMailbox(mailStore, kServiceMailbox, u"svc-tarvel", u"tarvel@example.com", u"/o=Org/cn=svc-tarvel");
  db.AddMailbox(mailStore, u"Alice Archer", u"alice", u"alice@example.com", u"/o=Org/cn=alice");
  db.AddMailbox(mailStore, u"Bob Baker", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
  db.AddSystemMailboxes(mailStore);
  // Top folders hang below the public store's root folder, whose id is looked up here.
  const int64_t root = db.GetStore(publicStore)->rootFolderId;
  db.AddFolder(root, u"Company News", u"IPF.Note");
  db.AddFolder(root, u"Projects", u"IPF.Note");
}

}  // namespace qn::service::testing

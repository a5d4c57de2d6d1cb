/*
 * Describes one opened store to its users: its name, root folder, a few store properties and the
 * tags of the named marker properties. The optional mailbox record decides its nature: with it the
 * answers come from the mailbox, without it the context stands for the public folders. Database
 * work goes through the session's OrgDatabase, and marker tags are resolved on first use and kept
 * under the mutex.
 */
#include "StoreContext.h"

#include "MailSessionState.h"
#include "MapiCode.h"
#include "MapiTags.h"
#include "StoreError.h"

namespace qn::store {
namespace {

// The library's own property set, for the markers it keeps on messages.
constexpr GUID kPsFennick = {0xDAD6C646, 0x999B, 0x4A92, {0x84, 0x14, 0x3C, 0x4B, 0x87, 0x1E, 0x7C, 0x5A}};
constexpr GUID kPsetidAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kPsetidTask = {0x00062003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct MarkerSpec {
  NamedProp name;
  ULONG type;
};

// The enum value is the index, so the entries must stay in the order of NamedMarker and a new
// marker needs an entry at its own position. The array is static, which keeps the returned
// reference valid.
const MarkerSpec& SpecOf(NamedMarker marker) {
  static const MarkerSpec kSpecs[] = {
      {{kPsFennick, MNID_STRING, 0, u"AttachmentsProcessed"}, PT_BOOLEAN},
      {{kPsFennick, MNID_STRING, 0, u"HTMLRemoved"}, PT_BOOLEAN},
      {{kPsetidAppointment, MNID_ID, 0x8223, {}}, PT_BOOLEAN},  // the recurring flag
      {{kPsetidTask, MNID_ID, 0x8102, {}}, PT_DOUBLE},          // percent complete, 1.0 when done
  };
  return kSpecs[static_cast<int>(marker)];
}

}  // namespace

StoreContext::StoreContext(std::shared_ptr<MailSessionState> session, StoreRecord store,
                           std::optional<MailboxRecord> mailbox, std::u16string serverName)
    : m_session(std::move(session)),
      m_store(std::move(store)),
      m_mailbox(std::move(mailbox)),
      m_serverName(std::move(serverName)) {}

std::shared_ptr<OrgDatabase> StoreContext::Db() const { return m_session->Db(); }

std::u16string StoreContext::MailboxName() const { return m_mailbox ? m_mailbox->displayName : u"Public Folders"; }

int64_t StoreContext::RootFolderId() const { return m_mailbox ? m_mailbox->rootFolderId : m_store.rootFolderId; }

std::optional<FolderRecord> StoreContext::DefaultFolder(FolderRole role) const {
  // Without a mailbox the root is the sole default folder; other roles yield no folder.
  if (!m_mailbox) return role == FolderRole::Root ? Db()->GetFolder(m_store.rootFolderId) : std::nullopt;
  return Db()->DefaultFolder(m_mailbox->id, role);
}

// Compares property ids and ignores the type half of the tag, so a request for the 8-bit form of
// the display name gets the same text value. Unknown properties come back missing.
PropValue StoreContext::Property(ULONG tag) const {
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_DISPLAY_NAME_W):
      return PropValue::Text(MailboxName());
    case PROP_ID(PR_EMAIL_ADDRESS_W):
      return m_mailbox ? PropValue::Text(m_mailbox->email) : PropValue();
    case PROP_ID(PR_MAILBOX_OWNER_NAME_W):
      return m_mailbox ? PropValue::Text(m_mailbox->displayName) : PropValue();
    // The object described is the store itself, so both ids have the same answer.
    case PROP_ID(PR_STORE_ENTRYID):
    case PROP_ID(PR_ENTRYID):
      return PropValue::Binary(OrgDatabase::MakeEntryId(m_store.providerUid, 0, m_store.id));
    default:
      return PropValue();
  }
}

// Zero means not yet resolved. The lock is held across the database lookup, so two threads do not
// resolve the same marker at once, and if the lookup throws, the entry stays zero and the next
// call tries again. For a PT_BOOLEAN marker with id 0x8005 the tag becomes 0x8005000B.
ULONG StoreContext::MarkerTag(NamedMarker marker) {
  qn::MutexScope lock(m_mutex);
  ULONG& tag = m_markerTags[static_cast<size_t>(marker)];
  if (!tag) {
    const MarkerSpec& spec = SpecOf(marker);
    tag = PROP_TAG(spec.type, Db()->NamedPropId(m_store.id, spec.name, true));
  }
  return tag;
}

}  // namespace qn::store

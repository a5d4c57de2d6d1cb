// What tarvel-ctl's selection needs of the organisation, read inside the
// service (its account, its process) through the control's context factory:
// the servers, a server's mailboxes and every public folder.
#pragma once

#include <string>
#include <vector>

#include "Atl.h"
#include "QnTarvLib.h"

namespace qn::ctl {

struct OrganisationServer {
  std::u16string name;
  std::vector<std::u16string> mailboxes;  // display names, without the system mailboxes
};

struct OrganisationFolder {
  std::u16string entryId;
  std::u16string displayName;
  std::u16string path;  // the names from below the top folder down, joined by "\\"
};

class OrganisationWalk {
 public:
  explicit OrganisationWalk(ITarvelControl* control);

  // Every server, with its mailboxes when `withMailboxes`.
  std::vector<OrganisationServer> Servers(bool withMailboxes) const;
  // Every public folder, each before its subfolders.
  std::vector<OrganisationFolder> PublicFolders() const;
  // Every folder of the mailbox of that display name (without regard to
  // case), each before its subfolders, the top folder first; empty when the
  // organisation has no such mailbox.
  std::vector<OrganisationFolder> MailboxFolders(const std::u16string& mailbox) const;

 private:
  // Every mailbox store of the server, with its display name.
  std::vector<std::pair<std::u16string, CComPtr<IFennickMailStore>>> MailboxStores(
      IFennickExchangeServer* server) const;

  CComPtr<IServiceContextClassFactory> m_factory;
};

}  // namespace qn::ctl

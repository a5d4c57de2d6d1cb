/*
 * Fills a control's server, mailbox and public folder lists through its COM interfaces. Each entry
 * is added to its list, then changed through the pointer Add hands back. Names and ids come from
 * the loop counters alone, so every run builds the same selection. Saving is left to the caller.
 */
#include "LargeSelection.h"

#include "Atl.h"
#include "InProcessMachine.h"
#include "MsFormat.h"

namespace qn::bench {

void SetLargeSelection(ITarvelControl* control) {
  CComPtr<ITarvelServerList> servers;
  CComPtr<ITarvelMailboxList> mailboxes;
  CComPtr<ITarvelFolderList> publicFolders;
  Require(control->get_Servers(&servers));
  Require(control->get_Mailboxes(&mailboxes));
  Require(control->get_PublicFolders(&publicFolders));
  for (int s = 0; s < 10; ++s) {
    CComPtr<ITarvelServer> server;
    Require(servers->Add(CComBSTR(qn::MsFormat(u"EXCH%d", s)), &server));
    Require(server->put_SelectedForProcessing(PSChecked));
  }
  for (int m = 0; m < 1000; ++m) {
    CComPtr<ITarvelMailbox> mailbox;
    Require(mailboxes->Add(CComBSTR(qn::MsFormat(u"Mailbox User %04d", m)), &mailbox));
    // The remainder gives each server 100 mailboxes: mailbox 27 goes to EXCH7, added above.
    Require(mailbox->put_Server(CComBSTR(qn::MsFormat(u"EXCH%d", m % 10))));
    Require(mailbox->put_SelectedForProcessing(PSPartiallyChecked));
    CComPtr<ITarvelFolderList> excluded;
    Require(mailbox->get_ExcludedFolders(&excluded));
    for (int f = 0; f < 5; ++f) {
      CComPtr<ITarvelFolder> folder;
      // Mailbox 12's folder 3 gets 0000000000120003ABCDEF0123456789, so no two mailboxes share an
      // excluded id.
      Require(excluded->Add(CComBSTR(qn::MsFormat(u"00000000%04d%04dABCDEF0123456789", m, f)), &folder));
      Require(folder->put_DisplayName(CComBSTR(qn::MsFormat(u"Excluded folder %d", f))));
    }
  }
  for (int p = 0; p < 200; ++p) {
    CComPtr<ITarvelFolder> folder;
    Require(publicFolders->Add(CComBSTR(qn::MsFormat(u"00000001%04dABCDEF0123456789", p)), &folder));
    Require(folder->put_DisplayName(CComBSTR(qn::MsFormat(u"Public folder %d", p))));
    Require(folder->put_SelectedForProcessing(PSChecked));
  }
}

}  // namespace qn::bench

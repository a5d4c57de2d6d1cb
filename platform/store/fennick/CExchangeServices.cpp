/*
 * Answers questions about the organisation and this computer's place in it, and compacts the
 * organisation database on request. Each call opens the database afresh, so no state is kept
 * between calls. ThisServer matches the computer's name against the database for both the server
 * test and the compaction. DefragmentStores reports store errors as lines in the caller's log and
 * through its success flag, whereas the other methods let them pass out to Call.
 */
#include "CExchangeServices.h"

#include <string>

#include "CFennickExchangeOrganization.h"
#include "FennickCall.h"
#include "MapiCode.h"
#include "LastError.h"
#include "NamingApi.h"
#include "StoreError.h"

using qn::fennick::Call;
using qn::store::OrgDatabase;
using qn::store::StoreError;

namespace {

std::u16string Number(uint64_t value) {
  // Decimal digits are plain ASCII, so widening them one by one gives valid UTF-16.
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string HResultText(HRESULT hr) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text = u"0x";
  // Eight steps from the top four bits down keep leading zeros, so 0x00000005 prints in full. The
  // cast to ULONG makes the shift work on an unsigned value, as failure codes have the top bit
  // set.
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(static_cast<ULONG>(hr) >> shift) & 0xF];
  return text;
}

// One line of the log; the logger keeps going whatever becomes of a line.
void WriteLine(ITransactionLogger* logger, const std::u16string& line) {
  std::u16string text = line + u"\r\n";
  logger->Write(CComBSTR(static_cast<int>(text.size()), text.data()));
}

}  // namespace

std::optional<qn::store::ServerRecord> CExchangeServices::ThisServer(const OrgDatabase& db) {
  char16_t name[256] = {};
  DWORD size = 256;
  // On input size is the buffer's capacity; on success it holds the name's length without the
  // terminator, which is why it can bound the view below.
  if (!GetComputerNameExW(ComputerNameNetBIOS, name, &size)) throw StoreError(HRESULT_FROM_WIN32(GetLastError()), u"");
  return db.FindServer(std::u16string_view(name, size));
}

STDMETHODIMP CExchangeServices::get_Organization(IFennickExchangeOrganization** ppOrganization) {
  return Call("IFennickExchangeServices::get_Organization", [&]() -> HRESULT {
    if (!ppOrganization) return E_POINTER;
    *ppOrganization = nullptr;
    return CFennickExchangeOrganization::Create(OrgDatabase::Open(OrgDatabase::DefaultPath()), ppOrganization);
  });
}

STDMETHODIMP CExchangeServices::get_IsExchangeServer(VARIANT_BOOL* pIsServer) {
  return Call("IFennickExchangeServices::get_IsExchangeServer", [&]() -> HRESULT {
    if (!pIsServer) return E_POINTER;
    *pIsServer = VARIANT_FALSE;
    std::shared_ptr<OrgDatabase> db;
    try {
      db = OrgDatabase::Open(OrgDatabase::DefaultPath());
    } catch (const StoreError& e) {
      // No organisation on this machine: then it is no Exchange server.
      if (e.Result() == MAPI_E_NETWORK_ERROR) return S_OK;
      // Other store errors leave the question open, so they are passed on rather than answered
      // with false.
      throw;
    }
    if (ThisServer(*db)) *pIsServer = VARIANT_TRUE;
    return S_OK;
  });
}

STDMETHODIMP CExchangeServices::DefragmentStores(ITransactionLogger* pLogger, VARIANT_BOOL* pSucceeded) {
  return Call("IFennickExchangeServices::DefragmentStores", [&]() -> HRESULT {
    // Only missing pointers are refused with an error code. Once the log is usable, a store error
    // still ends in S_OK, and the caller must read pSucceeded for the outcome.
    if (!pLogger || !pSucceeded) return E_POINTER;
    *pSucceeded = VARIANT_FALSE;
    int problems = 0;
    auto problem = [&](const std::u16string& what, HRESULT hr) {
      // This count alone decides pSucceeded, so a failure that is to make the call unsuccessful
      // has to be reported through this lambda and not by WriteLine.
      ++problems;
      WriteLine(pLogger, u"Problem: " + what + u" (" + HResultText(hr) + u")");
    };
    try {
      auto db = OrgDatabase::Open(OrgDatabase::DefaultPath());
      auto server = ThisServer(*db);
      if (!server) {
        problem(u"this computer is not an Exchange server of the organisation; there is no store to defragment",
                MAPI_E_NOT_FOUND);
      } else {
        WriteLine(pLogger, u"Defragmenting the Exchange stores of " + server->name + u".");
        for (const qn::store::StoreRecord& store : db->Stores(server->id))
          WriteLine(pLogger, u"Store \"" + store.name + u"\" is taken offline for defragmentation.");
        // The organisation's database files hold every store, so compacting
        // them once compacts them all.
        OrgDatabase::CompactResult result = db->Compact();
        WriteLine(pLogger, u"Compacted " + db->Path().filename().u16string() + u": " + Number(result.bytesBefore) +
                               u" bytes before, " + Number(result.bytesAfter) + u" bytes after.");
        // An incomplete compaction counts as a problem: pSucceeded becomes false even though the
        // sizes above were logged.
        if (!result.complete)
          problem(
              u"the stores were in use, so part of the freed space stays in the database's log until it is next "
              u"compacted",
              MAPI_E_BUSY);
        for (const qn::store::StoreRecord& store : db->Stores(server->id))
          WriteLine(pLogger, u"Store \"" + store.name + u"\" is back online.");
      }
    } catch (const StoreError& e) {
      problem(u"the stores could not be defragmented: " + e.Text(), e.Result());
    }
    // Reached on success and after a caught StoreError alike, so the log closes with a total: 0
    // gives "0 problems.", 1 gives "1 problem."
    WriteLine(pLogger, u"Defragmentation finished with " + Number(static_cast<uint64_t>(problems)) +
                           (problems == 1 ? u" problem." : u" problems."));
    *pSucceeded = problems ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  });
}

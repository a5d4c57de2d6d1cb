/*
 * Turns a failed HRESULT into the text of an error box: the operation, the code, its description
 * and a recommendation. ReportErrorText is the whole path, from LocalErrorText, which composes the
 * text, to ShowErrorBox, which hands it to the application's prompter. LocalErrorText and
 * ShowErrorBox can also be used alone.
 */
#include "ErrorReporting.h"

#include <array>

#include "AppServices.h"
#include "CQnTarvConfigApp.h"
#include "FormatMessage.h"
#include "MsFormat.h"
#include "NamingApi.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

namespace {

constexpr ULONG kUserNameCharacters = 256;

constexpr HRESULT kHiddenFromAddressLists = static_cast<HRESULT>(0x81002746u);
constexpr HRESULT kPrivilegeNotHeld = static_cast<HRESULT>(0x80070522u);

struct Recommendation {
  HRESULT hr;
  UINT stringId;
};

// Searched from the top for an exact match, so a code should appear once; several codes may share
// a string, as 0x800706BA and 0x800706BE do.
constexpr std::array kRecommendations = {
    Recommendation{static_cast<HRESULT>(0x80004002u), IDS_RECOMMEND_REINSTALL_NO_INTERFACE},  // E_NOINTERFACE
    Recommendation{static_cast<HRESULT>(0x80004003u), IDS_RECOMMEND_REINSTALL_NO_POINTER},    // E_POINTER
    Recommendation{static_cast<HRESULT>(0x8000FFFFu), IDS_RECOMMEND_SUPPORT},                 // E_UNEXPECTED
    Recommendation{static_cast<HRESULT>(0x80040115u), IDS_RECOMMEND_MAILBOX_LOGON},           // MAPI_E_NETWORK_ERROR
    Recommendation{static_cast<HRESULT>(0x8004011Cu), IDS_RECOMMEND_MAILBOX_EXISTS},          // MAPI_E_UNCONFIGURED
    Recommendation{static_cast<HRESULT>(0x80040154u), IDS_RECOMMEND_REINSTALL},               // REGDB_E_CLASSNOTREG
    Recommendation{static_cast<HRESULT>(0x80040700u), IDS_RECOMMEND_VALID_MAILBOX},           // MAPI_E_AMBIGUOUS_RECIP
    Recommendation{static_cast<HRESULT>(0x80070005u), IDS_RECOMMEND_ACCESS_RIGHTS},           // E_ACCESSDENIED
    Recommendation{static_cast<HRESULT>(0x8007042Du), IDS_RECOMMEND_SERVICE_LOGON},    // the service could not log on
    Recommendation{static_cast<HRESULT>(0x8007052Eu), IDS_RECOMMEND_ACCOUNT_DETAILS},  // logon failure
    Recommendation{static_cast<HRESULT>(0x800706BAu), IDS_RECOMMEND_SERVICE_RUNNING},  // RPC server unavailable
    Recommendation{static_cast<HRESULT>(0x800706BEu), IDS_RECOMMEND_SERVICE_RUNNING},  // RPC call failed
    Recommendation{kHiddenFromAddressLists, IDS_RECOMMEND_UNHIDE_ACCOUNT},
};
constexpr UINT kNoRecommendation = IDS_RECOMMEND_NONE;

// On success GetUserNameExW sets `size` to the length without the terminating null, so the resize
// cuts off the unused buffer. On failure the name is empty.
std::u16string CurrentUserName() {
  std::u16string name(kUserNameCharacters, u'\0');
  ULONG size = kUserNameCharacters;
  if (!GetUserNameExW(NameSamCompatible, name.data(), &size)) return {};
  name.resize(size);
  return name;
}

}  // namespace

std::u16string FormatSystemError(HRESULT hr) {
  // Looked up as the service's log does, so that a box reads like its error block.
  std::u16string text = qn::ErrorText(hr);
  if (text.empty()) return qn::LoadModuleString(IDS_NO_ERROR_DESCRIPTION);
  return text;
}

// The missing privilege is handled before the table because its string is formatted with the
// current user's name, while table entries are plain strings. A code found in neither place gets
// kNoRecommendation.
std::u16string GetErrorRecommendation(HRESULT hr) {
  if (hr == kPrivilegeNotHeld) return qn::MsFormat(qn::LoadModuleString(IDS_RECOMMEND_ACT_AS_OS), CurrentUserName());
  for (const auto& recommendation : kRecommendations) {
    if (recommendation.hr == hr) return qn::LoadModuleString(recommendation.stringId);
  }
  return qn::LoadModuleString(kNoRecommendation);
}

// HRESULT is signed; the cast passes the same bits as an unsigned number, so 0x80070005 goes in as
// 2147942405 and not as -2147024891.
std::u16string LocalErrorText(HRESULT hr, const std::u16string& operation) {
  return qn::MsFormat(qn::LoadModuleString(IDS_ERROR_REPORT), operation, static_cast<ULONG>(hr), FormatSystemError(hr),
                      GetErrorRecommendation(hr));
}

void ShowErrorBox(QWidget* window, const std::u16string& text) {
  TheApp().Services().prompter->Prompt(
      {window, IDS_ERROR_REPORT, qn::LoadModuleString(IDS_PRODUCT_NAME), text, MB_OK | MB_ICONINFORMATION});
}

// Any success code, S_FALSE included, shows nothing, so callers may pass a result on untested.
void ReportErrorText(HRESULT hr, QWidget* window, const std::u16string& operation) {
  if (SUCCEEDED(hr)) return;
  ShowErrorBox(window, LocalErrorText(hr, operation));
}

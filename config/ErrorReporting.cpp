#include "ErrorReporting.h"

#include <array>

#include "AppServices.h"
#include "CQnTarvConfigApp.h"
#include "FormatMessage.h"
#include "MsFormat.h"
#include "NamingApi.h"
#include "StringTable.h"

namespace {

constexpr DWORD kSystemTextCharacters = 512;
constexpr ULONG kUserNameCharacters = 256;

constexpr HRESULT kHiddenFromAddressLists = static_cast<HRESULT>(0x81002746u);
constexpr HRESULT kPrivilegeNotHeld = static_cast<HRESULT>(0x80070522u);

struct Recommendation {
  HRESULT hr;
  UINT stringId;
};

constexpr std::array kRecommendations = {
    Recommendation{static_cast<HRESULT>(0x80004002u), 177},  // E_NOINTERFACE
    Recommendation{static_cast<HRESULT>(0x80004003u), 178},  // E_POINTER
    Recommendation{static_cast<HRESULT>(0x8000FFFFu), 175},  // E_UNEXPECTED
    Recommendation{static_cast<HRESULT>(0x80040115u), 121},  // MAPI_E_NETWORK_ERROR
    Recommendation{static_cast<HRESULT>(0x8004011Cu), 216},  // MAPI_E_UNCONFIGURED
    Recommendation{static_cast<HRESULT>(0x80040154u), 116},  // REGDB_E_CLASSNOTREG
    Recommendation{static_cast<HRESULT>(0x80040700u), 248},  // MAPI_E_AMBIGUOUS_RECIP
    Recommendation{static_cast<HRESULT>(0x80070005u), 115},  // E_ACCESSDENIED
    Recommendation{static_cast<HRESULT>(0x8007042Du), 212},  // the service could not log on
    Recommendation{static_cast<HRESULT>(0x8007052Eu), 184},  // logon failure
    Recommendation{static_cast<HRESULT>(0x800706BAu), 134},  // RPC server unavailable
    Recommendation{static_cast<HRESULT>(0x800706BEu), 134},  // RPC call failed
    Recommendation{kHiddenFromAddressLists, 219},
};
constexpr UINT kNoRecommendation = 174;

std::u16string CurrentUserName() {
  std::u16string name(kUserNameCharacters, u'\0');
  ULONG size = kUserNameCharacters;
  if (!GetUserNameExW(NameSamCompatible, name.data(), &size)) return {};
  name.resize(size);
  return name;
}

}  // namespace

std::u16string FormatSystemError(HRESULT hr) {
  std::u16string text(kSystemTextCharacters, u'\0');
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr),
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text.data(), kSystemTextCharacters, nullptr);
  if (length == 0) return qn::LoadModuleString(113);
  text.resize(length);
  return text;
}

std::u16string GetErrorRecommendation(HRESULT hr) {
  if (hr == kPrivilegeNotHeld) return qn::MsFormat(qn::LoadModuleString(252), CurrentUserName());
  for (const auto& recommendation : kRecommendations) {
    if (recommendation.hr == hr) return qn::LoadModuleString(recommendation.stringId);
  }
  return qn::LoadModuleString(kNoRecommendation);
}

std::u16string LocalErrorText(HRESULT hr, const std::u16string& operation) {
  return qn::MsFormat(qn::LoadModuleString(114), operation, static_cast<ULONG>(hr), FormatSystemError(hr),
                      GetErrorRecommendation(hr));
}

void ShowErrorBox(QWidget* window, const std::u16string& text) {
  TheApp().Services().prompter->Prompt({window, 114, qn::LoadModuleString(102), text, MB_OK | MB_ICONINFORMATION});
}

void ReportErrorText(HRESULT hr, QWidget* window, const std::u16string& operation) {
  if (SUCCEEDED(hr)) return;
  ShowErrorBox(window, LocalErrorText(hr, operation));
}

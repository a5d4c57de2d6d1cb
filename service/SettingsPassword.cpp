#include "SettingsPassword.h"
// TEMPORARY STUB
namespace qn::service::settings {
void SaveProtectedPassword(ITVMailerOptions*, std::u16string_view, qn::RegTreeSnapshot&) {}
void LoadProtectedPassword(ITVMailerOptions*, std::u16string_view, const CSettingsKey&) {}
}  // namespace qn::service::settings

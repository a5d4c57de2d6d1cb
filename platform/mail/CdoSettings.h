// CDO's configuration fields read into the settings of one SMTP delivery.
#pragma once

#include "CDO.h"
#include "SmtpTransport.h"

namespace qn::mail {

// The namespace every configuration field name starts with.
inline constexpr char16_t kCdoConfigurationNamespace[] = u"http://schemas.microsoft.com/cdo/configuration/";

// Names the environment variable that may name a file of CA certificates to
// trust instead of the system's (a private CA, or the tests' own).
inline constexpr char kCaFileVariable[] = "TARVEL_SMTP_CA_FILE";

// Reads the committed values (the last Fields.Update) of configuration; a
// null configuration has no fields. Unset fields take CDO's defaults (port 25,
// 30 seconds, anonymous, no SSL, sending over the network). Failures:
// CDO_E_SMTP_SERVER_REQUIRED without a server, CDO_E_INVALID_SEND_OPTION for
// any other sendusing than 2, E_INVALIDARG for a server name that is no host
// name or address, a port outside 1..65535, or a user name or password
// holding CR, LF or NUL; a value of the wrong type answers its conversion's
// error.
HRESULT ReadSmtpSettings(IConfiguration* configuration, SmtpSettings& settings);

}  // namespace qn::mail

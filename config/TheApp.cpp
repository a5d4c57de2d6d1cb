// The one application object and its constructor, apart from the start-up
// routine: code that needs only the object's services and settings (and the
// tests of it) then links neither the wizard nor the sheet.
#include "CQnTarvConfigApp.h"

namespace {

CQnTarvConfigApp g_theApp;

}  // namespace

CQnTarvConfigApp& TheApp() { return g_theApp; }

CQnTarvConfigApp::CQnTarvConfigApp() : m_services(CAppServices::Defaults()) {}

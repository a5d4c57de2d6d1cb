// The executable QnTarv: the service's local COM server.
#include "CQnTarvModule.h"

namespace {

// Built during static initialisation: the main thread joins the
// multithreaded apartment before the entry point runs, and leaves it when
// the module goes at process end.
CQnTarvModule _AtlModule;

}  // namespace

int main(int argc, char** argv) { return _AtlModule.WinMain(argc, argv); }

// The executable QnTarv: the service, and the local COM server of its classes.
#include "CQnTarvModule.h"
#include "ProcessApi.h"

namespace {

// Built during static initialisation: the main thread joins the
// multithreaded apartment before the entry point runs, and leaves it when
// the module goes at process end.
CQnTarvModule _AtlModule;

}  // namespace

// The whole 32-bit result reaches the starter (an HRESULT, or 1063 when
// started as a service by hand).
int main() { ExitProcess(static_cast<UINT>(_AtlModule.ExeMain())); }

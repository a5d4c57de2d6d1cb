// Every described interface of the process, found by IID: what a generic
// marshaller needs to proxy or stub an interface it only knows by its IID.
// Generated headers register their library when the code that includes them
// is loaded; libraries are never unloaded, so descriptions stay valid.
#pragma once

#include "TypeLibInfo.h"

namespace qn::typelib {

// Adds the library's interfaces; an IID already known keeps its first
// description (several deliverables carry copies of an imported library).
void RegisterLibrary(const LibraryInfo& library);

// The description of the interface with this IID (IUnknown, IDispatch and
// IEnumVARIANT included), or null.
const InterfaceInfo* LookupInterface(REFIID iid);

// Registers a library when it is constructed (one per generated header).
struct LibraryRegistration {
  explicit LibraryRegistration(const LibraryInfo& library) { RegisterLibrary(library); }
};

}  // namespace qn::typelib

// Apartment membership of the calling thread, for the calls that need COM.
#pragma once

namespace qn {

// True when this thread joined an apartment, or when the process has a
// multithreaded apartment, to which a thread that joined none belongs
// implicitly (as on Windows).
bool IsComInitialized();

}  // namespace qn

// Registers the in-process servers the service creates in the machine root, as
// their setup program does: the engine, the transaction library, the
// mail-object library, the zip component and the collection object.
#pragma once

#include <filesystem>
#include <string>

#include "Win32Types.h"

// The folder of the libraries: "lib" beside the folder of the running program.
std::filesystem::path DeliverableFolder();

// Loads each library of `folder` and calls its DllRegisterServer. Answers
// S_OK, or the first failure with `failure` naming the library and why.
HRESULT RegisterDeliverables(const std::filesystem::path& folder, std::string& failure);

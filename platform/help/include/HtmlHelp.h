// Compiled help: a help file opened at the topic of a context id. The file,
// its topics and the program that shows them lie outside the system: the file
// goes to the desktop's viewer for it, as a file URL whose fragment is the
// context id.
#pragma once

#include <string>

#include "Win32Types.h"

class QWidget;

namespace qn {

// The command that opens a file at a context id; the only one there is here.
constexpr UINT HH_HELP_CONTEXT = 0x000F;

// Opens the help file (a Windows path, or the local path of a file beside a
// program that lies outside the machine root) at the topic of `contextId` with the
// desktop's viewer for it; `owner` owns any box shown. Where the file is not
// there, or no viewer for it is installed, a message box naming the file says
// so. False then (ERROR_FILE_NOT_FOUND for a missing file), and for another
// command (ERROR_INVALID_PARAMETER).
bool HtmlHelp(QWidget* owner, const std::u16string& file, UINT command, DWORD contextId);

}  // namespace qn

// The desktop's folder browser: a folder dialog over the machine root's
// drives that answers the chosen folder as a Windows path. The flags ask for
// file-system folders only, an edit box and a new-folder button (0x51).
#pragma once

#include "AppServices.h"

class CShellFolderBrowser : public IFolderBrowser {
 public:
  bool BrowseForFolder(QWidget* owner, const std::u16string& title, UINT flags, std::u16string& path) override;
};

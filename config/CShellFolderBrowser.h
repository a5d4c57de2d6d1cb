// The desktop's folder browser: a folder dialog over the machine root's
// drives that answers the chosen folder as a Windows path. The flags ask for
// file-system folders only, an edit box and a new-folder button (0x51).
#pragma once

#include <filesystem>

#include "AppServices.h"

class CShellFolderBrowser : public IFolderBrowser {
 public:
  bool BrowseForFolder(QWidget* owner, const std::u16string& title, UINT flags, std::u16string& path) override;

  // The Windows path of a folder inside the machine root's drives ("X:\a\b"
  // for <root>/drive_x/a/b); empty for any other folder.
  static std::u16string WindowsPathOf(const std::filesystem::path& folder);
};

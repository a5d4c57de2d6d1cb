// The desktop's message box: a QMessageBox named "msg" plus the text's string
// number, so that a person's screen and a test find the same box.
#pragma once

#include "AppServices.h"

class CMessageBoxPrompter : public IPrompter {
 public:
  int Prompt(const PromptRequest& request) override;
};

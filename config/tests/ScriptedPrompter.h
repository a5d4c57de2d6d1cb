// A prompter for tests: records every box and answers from a script (OK for
// a notice, No for a question when the script is empty). A box whose text is
// not its id's text of the table, fields filled in, fails the test.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "AppServices.h"

class ScriptedPrompter : public IPrompter {
 public:
  int Prompt(const PromptRequest& request) override;

  std::vector<PromptRequest> shown;
  std::deque<int> answers;
  std::function<void(const PromptRequest&)> during;  // runs inside the box
};

#include "ScriptedPrompter.h"

int ScriptedPrompter::Prompt(const PromptRequest& request) {
  shown.push_back(request);
  if (during) during(request);
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  return (request.type & 0xF) == MB_YESNO ? IDNO : IDOK;
}

#include "AppServices.h"

#include "CMessageBoxPrompter.h"

CAppServices CAppServices::Defaults() {
  CAppServices services;
  services.prompter = std::make_shared<CMessageBoxPrompter>();
  return services;
}

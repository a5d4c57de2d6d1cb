// The main job, playing the service's part until the service exists: it
// prepares the organisation and the registrations, has the service stand-in
// create and wire the engine's objects, runs one analysis pass and one
// processing pass over every mailbox and the public folders on a few worker
// threads, and reports what analysis predicted and what processing saved.
#pragma once

#include <cstdio>
#include <string>

#include "CServiceStandIn.h"

struct MainJobOptions {
  int workers = 4;
  int messagesPerMailbox = 150;  // for a default organisation made by this run
};

class CMainJob {
 public:
  CMainJob(MainJobOptions options, std::FILE* out, std::FILE* progress);

  // Runs the whole job; answers the process's exit code (0 when every item
  // of both passes was processed, 1 otherwise). Failures go to `progress`.
  int Run();

 private:
  void RemoveLeftovers(CServiceStandIn& service);
  size_t Pass(CServiceStandIn& service, CWorkList& work, bool analysis);
  void PrintFigures(const char* heading, const CServiceStandIn::Figures& figures, bool predicted) const;

  MainJobOptions m_options;
  std::FILE* m_out;
  std::FILE* m_progress;
  std::u16string m_profile;
};

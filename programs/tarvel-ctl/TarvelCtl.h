// tarvel-ctl: a command-line client of the service's control object. It
// reaches the service only through COM (whose activation starts it through
// the service manager) and through the service manager. Exit codes: 0 done,
// 1 failed (the step, the HRESULT and the system's text) or a pass cut
// short, 2 usage, 3 a pass that ended with errors or without its log.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "Atl.h"
#include "QnTarvLib.h"
#include "ServiceManagerClient.h"

namespace qn::ctl {

class TarvelCtl {
 public:
  // `serviceExecutable` is what install and uninstall run.
  TarvelCtl(std::istream& in, std::ostream& out, std::ostream& err, std::filesystem::path serviceExecutable);

  int Run(const std::vector<std::string>& args);

  static constexpr int kDone = 0, kFailed = 1, kUsage = 2, kPassErrors = 3;

 private:
  int Dispatch(const std::vector<std::string>& args);
  int Usage(const std::string& problem);

  // Activates the control, starting the service when it is not running.
  CComPtr<ITarvelControl> Activate() const;

  int Install(const std::vector<std::string>& args);
  int Status();
  int Select(const std::vector<std::string>& args);
  int Options(const std::vector<std::string>& args);
  int ListOptions();
  int Profile();
  // "Activated" of the product key: the continuous run the service resumes
  // at its start.
  bool RecordedRun() const;
  void SetRecordedRun(bool on) const;
  int Pass(bool analysis, bool takeOver);
  int Defragment();

  std::istream& m_in;
  std::ostream& m_out;
  std::ostream& m_err;
  std::filesystem::path m_serviceExecutable;
  ServiceManagerClient m_manager;
};

}  // namespace qn::ctl

#include "CTarvelPassLog.h"

#include "ControlRows.h"
#include "FileApi.h"
#include "QnTarvResource.h"
#include "ServiceEventLog.h"
#include "ServiceRoutines.h"
#include "Win32.h"

namespace {

std::u16string FileNameOf(ITransactionLogger* logger) {
  CComBSTR name;
  qn::Check(logger->get_FileName(&name));
  return std::u16string(name ? name.View() : std::u16string_view());
}

bool HasFile(ITransactionLogger* logger) {
  OLE_HANDLE handle = 0;
  qn::Check(logger->get_File(&handle));
  return handle != 0;
}

// S_OK while the logger holds its file. It answers only that it holds none,
// so the reason is had by opening the file as the logger opens it.
HRESULT FileResult(ITransactionLogger* logger, const std::u16string& file) {
  if (HasFile(logger)) return S_OK;
  if (file.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  HANDLE opened = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  CloseHandle(opened);
  // It opens now, but the logger lost it: what it held back is gone.
  return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

// At a pass's start: a log folder that is missing is made, as the logging
// page makes it, and the file opened again; a folder that cannot be made or
// written answers why.
HRESULT OpenWithItsFolder(ITransactionLogger* logger, const std::u16string& file) {
  if (HasFile(logger)) return S_OK;
  const size_t slash = file.rfind(u'\\');
  if (slash != std::u16string::npos) {
    try {
      qn::service::CheckLogLocation(file.substr(0, slash + 1));
    } catch (const CAtlException& e) {
      return e.m_hr;
    }
  }
  qn::Check(logger->put_FileName(CComBSTR(std::u16string_view(file))));
  return FileResult(logger, file);
}

// The analysis log a client's logger writes, opened as the service account
// for writing without making it: S_OK when it can be written.
HRESULT AnalysisLogResult(const std::u16string& file) {
  HANDLE opened = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  CloseHandle(opened);
  return S_OK;
}

}  // namespace

CTarvelPassLog::CTarvelPassLog(ITarvelControl& control, CTarvelSettingsStore& settings, CTarvelEngineObjects& objects,
                               CTarvelPassRecord& pass)
    : m_control(control), m_settings(settings), m_objects(objects), m_pass(pass) {}

void CTarvelPassLog::Begin() noexcept {
  std::u16string file;
  try {
    if (m_settings.AnalysisMode()) {
      CComPtr<ITVLoggingOptions> options;
      qn::Check(m_objects.Logging()->get_Options(&options));
      CComBSTR location;
      qn::Check(options->get_Location(&location));
      file = std::u16string(location ? location.View() : std::u16string_view()) + u"Analysis.txt";
      const HRESULT result = AnalysisLogResult(file);
      m_pass.SetLog(nullptr, file, result);
      if (FAILED(result)) ReportUnwritten(file, result);
      return;
    }
    CComPtr<ITransactionLogger> logger;
    qn::Check(m_objects.Logging()->get_TransactionLogger(&logger));
    file = FileNameOf(logger);
    const HRESULT result = OpenWithItsFolder(logger, file);
    m_pass.SetLog(logger, file, result);
    if (FAILED(result)) ReportUnwritten(file, result);
  } catch (...) {
    const HRESULT hr = qn::service::CurrentFailure();
    m_pass.SetLog(nullptr, file, hr);
    ReportUnwritten(file, hr);
  }
}

void CTarvelPassLog::End(bool cut) noexcept {
  // A continuous run has no end to fall short of.
  if (cut && !m_settings.ContinuousMode()) {
    try {
      qn::Check(qn::service::StartTransaction(&m_control, IDS_PASS_INTERRUPTED)->put_Status(TSComplete));
    } catch (...) {
      // The pass's state says it all the same.
    }
  }
  if (FAILED(m_pass.LogResult())) return;
  const CComPtr<ITransactionLogger> logger = m_pass.Logger();
  std::u16string file = m_pass.LogFile();
  try {
    // The daily log moves to a new file at midnight.
    if (logger) file = FileNameOf(logger);
    const HRESULT result = logger ? FileResult(logger, file) : AnalysisLogResult(file);
    m_pass.SetLog(logger, file, result);
    if (FAILED(result)) ReportUnwritten(file, result);
  } catch (...) {
    const HRESULT hr = qn::service::CurrentFailure();
    m_pass.SetLog(logger, file, hr);
    ReportUnwritten(file, hr);
  }
}

void CTarvelPassLog::ReportUnwritten(const std::u16string& file, HRESULT hr) noexcept {
  qn::service::LogErrorById(&m_control, IDS_WRITING_LOG, hr);
  try {
    qn::Check(m_objects.StatisticsOf(m_settings.AnalysisMode())->BumpErrors(1));
    qn::service::ReportServiceError(u"The log of this pass cannot be written: " + file + u": " +
                                    qn::service::CodeAndText(hr));
  } catch (...) {
    // The pass's record answers the failure all the same.
  }
}

#include "CTarvelPassLog.h"

#include "ControlRows.h"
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

// What the logger achieved with its file since it was named: S_OK while it
// holds the file and every write reached it, else the failure of the open or
// of the first write that failed.
HRESULT FileResult(ITransactionLogger* logger) {
  CComQIPtr<ITransactionLogWrites> writes(logger);
  if (!writes) return E_NOINTERFACE;
  LONG result = S_FALSE;
  qn::Check(writes->get_WriteResult(&result));
  // Never named: there is no file to write.
  return result == S_FALSE ? HRESULT_FROM_WIN32(ERROR_INVALID_NAME) : result;
}

// The logger that writes what the manager gets: the one a client had the
// service make and started on it last; null when none observes it.
CComPtr<ITransactionLogger> LoggerOf(IQnTransactionManager* manager) {
  CComQIPtr<IQnTransactionManagerLoggers> loggers(manager);
  CComPtr<ITransactionLogger> logger;
  if (loggers) qn::Check(loggers->get_Logger(&logger));
  return logger;
}

// At a pass's start: a log folder that is missing is made, as the logging
// page makes it, and the file opened again, as is one whose writes failed
// before (the pass's own rows then count); a folder that cannot be made or
// written answers why.
HRESULT OpenWithItsFolder(ITransactionLogger* logger, const std::u16string& file) {
  if (HasFile(logger) && SUCCEEDED(FileResult(logger))) return S_OK;
  const size_t slash = file.rfind(u'\\');
  if (slash != std::u16string::npos) {
    try {
      qn::service::CheckLogLocation(file.substr(0, slash + 1));
    } catch (const CAtlException& e) {
      return e.m_hr;
    }
  }
  qn::Check(logger->put_FileName(CComBSTR(std::u16string_view(file))));
  return FileResult(logger);
}

}  // namespace

CTarvelPassLog::CTarvelPassLog(ITarvelControl& control, CTarvelSettingsStore& settings, CTarvelEngineObjects& objects,
                               CTarvelPassRecord& pass)
    : m_control(control), m_settings(settings), m_objects(objects), m_pass(pass) {}

void CTarvelPassLog::Begin() noexcept {
  std::u16string file;
  try {
    if (m_settings.AnalysisMode()) {
      // The analysis log is what the logger a client had the service make
      // and started on the analysis manager writes; without one the pass
      // has no log.
      const CComPtr<ITransactionLogger> writer = LoggerOf(m_objects.TransactionManagerOf(true));
      if (!writer) {
        m_pass.SetLog(nullptr, file, S_FALSE);
        return;
      }
      file = FileNameOf(writer);
      const HRESULT result = FileResult(writer);
      Record(writer, file, result);
      return;
    }
    CComPtr<ITransactionLogger> logger;
    qn::Check(m_objects.Logging()->get_TransactionLogger(&logger));
    file = FileNameOf(logger);
    const HRESULT result = OpenWithItsFolder(logger, file);
    Record(logger, file, result);
  } catch (...) {
    Record(nullptr, file, qn::service::CurrentFailure());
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
  Recheck();
}

void CTarvelPassLog::Recheck() noexcept {
  if (FAILED(m_pass.LogResult())) return;
  const CComPtr<ITransactionLogger> logger = m_pass.Logger();
  if (!logger) return;
  std::u16string file = m_pass.LogFile();
  try {
    // The daily log moves to a new file at midnight.
    file = FileNameOf(logger);
    const HRESULT result = FileResult(logger);
    Record(logger, file, result);
  } catch (...) {
    Record(logger, file, qn::service::CurrentFailure());
  }
}

void CTarvelPassLog::Finish() noexcept {
  if (!m_settings.AnalysisMode()) return;
  try {
    // Still started: its client has not stopped it (gone, or yet to come).
    // Stopping writes what it still holds; the client's own stop later finds
    // it stopped.
    const CComPtr<ITransactionLogger> writer = LoggerOf(m_objects.TransactionManagerOf(true));
    if (!writer) return;
    writer->put_Started(VARIANT_FALSE);
    if (FAILED(m_pass.LogResult())) return;
    const std::u16string file = FileNameOf(writer);
    if (const HRESULT result = FileResult(writer); FAILED(result)) {
      Record(nullptr, file, result);
    }
  } catch (...) {
    // The log keeps what reached it; the pass's record says what was known.
  }
}

void CTarvelPassLog::Record(ITransactionLogger* logger, const std::u16string& file, HRESULT result) noexcept {
  m_pass.SetLog(logger, file, result);
  if (FAILED(result)) ReportUnwritten(file, result);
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

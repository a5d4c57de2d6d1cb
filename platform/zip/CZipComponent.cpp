/*
 * Keeps the settings of a zip run behind COM properties and starts the run from a snapshot of
 * them. Property calls lock the mutex for their whole access, while Compress locks it just to copy
 * the settings into a ZipJob. The HRESULT tells whether the call itself worked; the outcome of the
 * compression travels separately in *pResult.
 */
#include "CZipComponent.h"

#include "ZipJob.h"
#include "ZipResultText.h"

namespace {

// A null BSTR becomes an empty view, since SysStringLen gives 0 for it. The length comes from the
// BSTR's prefix, so embedded NULs are kept.
std::u16string_view TextOf(BSTR text) { return {text ? text : u"", ::SysStringLen(text)}; }

// On success the caller owns the new string and must release it with SysFreeString.
HRESULT CopyText(const std::u16string& text, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

STDMETHODIMP CZipComponent::get_CompressionLevel(LONG* pVal) {
  if (!pVal) return E_POINTER;
  qn::MutexScope lock(m_mutex);
  *pVal = m_compressionLevel;
  return S_OK;
}

STDMETHODIMP CZipComponent::put_CompressionLevel(LONG newVal) {
  // Rejected before anything is stored, so the previous level stays in force.
  if (newVal < 0 || newVal > 9) return E_INVALIDARG;
  qn::MutexScope lock(m_mutex);
  m_compressionLevel = newVal;
  return S_OK;
}

STDMETHODIMP CZipComponent::get_SettingA(LONG* pVal) {
  if (!pVal) return E_POINTER;
  qn::MutexScope lock(m_mutex);
  *pVal = m_settingA;
  return S_OK;
}

STDMETHODIMP CZipComponent::put_SettingA(LONG newVal) {
  qn::MutexScope lock(m_mutex);
  m_settingA = newVal;
  return S_OK;
}

STDMETHODIMP CZipComponent::get_SourceFile(BSTR* pVal) {
  return qn::ComGuard([&] {
    qn::MutexScope lock(m_mutex);
    return CopyText(m_sourceFile, pVal);
  });
}

STDMETHODIMP CZipComponent::put_SourceFile(BSTR newVal) {
  return qn::ComGuard([&] {
    qn::MutexScope lock(m_mutex);
    m_sourceFile.assign(TextOf(newVal));
  });
}

STDMETHODIMP CZipComponent::get_ArchiveFile(BSTR* pVal) {
  return qn::ComGuard([&] {
    qn::MutexScope lock(m_mutex);
    return CopyText(m_archiveFile, pVal);
  });
}

STDMETHODIMP CZipComponent::put_ArchiveFile(BSTR newVal) {
  return qn::ComGuard([&] {
    qn::MutexScope lock(m_mutex);
    m_archiveFile.assign(TextOf(newVal));
  });
}

STDMETHODIMP CZipComponent::Compress(LONG* pResult) {
  if (!pResult) return E_POINTER;
  *pResult = ZRCompressionFailed;
  return qn::ComGuard([&] {
    qn::zip::ZipSettings settings;
    {
      // The inner braces end the lock before Run; widening this scope would hold the mutex through
      // the whole compression and its events.
      qn::MutexScope lock(m_mutex);
      settings = {m_compressionLevel, m_sourceFile, m_archiveFile};
    }
    const qn::zip::ZipEventProxy events(m_events);
    *pResult = qn::zip::ZipJob(std::move(settings), events).Run();
  });
}

STDMETHODIMP CZipComponent::GetResultText(LONG result, LONG /*reserved*/, BSTR* pText) {
  // Takes no lock because the text depends on the result code alone, not on the component's
  // settings.
  return qn::ComGuard([&] { return CopyText(qn::zip::ResultText(result), pText); });
}

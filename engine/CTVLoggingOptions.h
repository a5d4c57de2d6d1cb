// What the product log writes, where the daily log files live and how long
// they are kept, and what the daily status mail carries and to whom.
#pragma once

#include <string>

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

// Settings object usable from several threads. The lock covers one property at a time, so a caller
// that reads several in a row may see a mixture of old and new values. The initializers below set
// the defaults, except for the log folder, which FinalConstruct computes.
class CTVLoggingOptions : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CTVLoggingOptions, &CLSID_TVLoggingOptions>,
                          public IDispatchImpl<ITVLoggingOptions> {
 public:
  DECLARE_REGISTRY_CLASS(u"TVLoggingOptions Class", u"Qn.TVLoggingOptions.1", u"Qn.TVLoggingOptions", u"Free")

  BEGIN_COM_MAP(CTVLoggingOptions)
    COM_INTERFACE_ENTRY(ITVLoggingOptions)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct();

  // Reading can modify the object: a stored folder without a trailing backslash gets one here and
  // keeps it.
  STDMETHOD(get_Location)(BSTR* pVal) override;
  STDMETHOD(put_Location)(BSTR newVal) override;
  STDMETHOD(get_RetentionPeriod)(LONG* pVal) override;
  STDMETHOD(put_RetentionPeriod)(LONG newVal) override;
  STDMETHOD(get_LogErrors)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_LogErrors)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LogWarnings)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_LogWarnings)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LogTransactions)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_LogTransactions)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LogMailboxStatistics)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_LogMailboxStatistics)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LogStoreStatistics)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_LogStoreStatistics)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_MailRecipient)(BSTR* pVal) override;
  STDMETHOD(put_MailRecipient)(BSTR newVal) override;
  STDMETHOD(get_MailErrors)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_MailErrors)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_MailWarnings)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_MailWarnings)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_MailStatistics)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_MailStatistics)(VARIANT_BOOL newVal) override;

 private:
  CMTLock ObjectLock;
  // Set by FinalConstruct without its trailing backslash, which is added at the first read. Code
  // inside the class must not rely on the backslash before then.
  std::u16string Location QN_GUARDED_BY(ObjectLock);
  LONG RetentionPeriod QN_GUARDED_BY(ObjectLock) = 30;
  // The switches are held as bool but travel as VARIANT_BOOL, whose true is -1 and not 1, so
  // accessors have to convert and not copy.
  bool LogErrors QN_GUARDED_BY(ObjectLock) = true;
  bool LogWarnings QN_GUARDED_BY(ObjectLock) = true;
  bool LogTransactions QN_GUARDED_BY(ObjectLock) = true;
  // Unlike the other switches, this one starts off.
  bool LogMailboxStatistics QN_GUARDED_BY(ObjectLock) = false;
  bool LogStoreStatistics QN_GUARDED_BY(ObjectLock) = true;
  // Stays empty until a caller sets it.
  std::u16string MailRecipient QN_GUARDED_BY(ObjectLock);
  bool MailErrors QN_GUARDED_BY(ObjectLock) = true;
  bool MailWarnings QN_GUARDED_BY(ObjectLock) = true;
  bool MailStatistics QN_GUARDED_BY(ObjectLock) = true;
};

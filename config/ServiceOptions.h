// The engine's option objects inside the service as the option pages use
// them. One option of an options object, read or set as the pages do it: a
// flag is true only for VARIANT_TRUE and goes as VARIANT_TRUE or
// VARIANT_FALSE; a failing call raises its COM error. The objects are reached
// through a fresh chain of proxies for each property, from the settings'
// connection to the control, and a page's values are saved in one way.
#pragma once

#include <functional>

#include "CAtlException.h"
#include "CComPtr.h"
#include "OleTypes.h"
#include "QnTarvLib.h"
#include "QnTarvelLib.h"

class CTarvSettings;

template <class Object>
bool GetFlag(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL value = VARIANT_FALSE;
  qn::Check((object.p->*get)(&value));
  return value == VARIANT_TRUE;
}

template <class Object>
LONG GetCount(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*get)(LONG*)) {
  LONG value = 0;
  qn::Check((object.p->*get)(&value));
  return value;
}

template <class Object>
void SetFlag(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*put)(VARIANT_BOOL), bool value) {
  qn::Check((object.p->*put)(value ? VARIANT_TRUE : VARIANT_FALSE));
}

template <class Object>
void SetCount(const CComPtr<Object>& object, HRESULT (STDMETHODCALLTYPE Object::*put)(LONG), LONG value) {
  qn::Check((object.p->*put)(value));
}

// The control's attachment processor.
CComPtr<ITVAttachmentProcessor> ServiceAttachmentProcessor(CTarvSettings* settings);
// The options of the control's logging object.
CComPtr<ITVLoggingOptions> ServiceLoggingOptions(CTarvSettings* settings);
// The options of the logging object's mailer.
CComPtr<ITVMailerOptions> ServiceMailerOptions(CTarvSettings* settings);

// Puts the service's objects back as the saved configuration holds them,
// unless the control is volatile (its test run saves nothing and ends by
// loading the configuration itself); never raises, and never connects.
void RestoreSavedConfiguration(CTarvSettings* settings);

// Runs `writes` (the page's values into the service's objects, one by one)
// and then the control's SaveConfiguration. When any of it fails, the
// service's objects are restored before the failure is raised again, so that
// no later save by another page stores half of this page's values. Null
// settings raise E_UNEXPECTED.
void SaveServiceOptions(CTarvSettings* settings, const std::function<void()>& writes);

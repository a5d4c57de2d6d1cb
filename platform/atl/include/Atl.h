// The object framework in one include: smart types, the COM error and method
// guard, object roots and wrappers, interface maps, class factories and the
// module.
#pragma once

#include "CAtlException.h"
#include "CAtlModule.h"
#include "CComAggObject.h"
#include "CComBSTR.h"
#include "CComClassFactory.h"
#include "CComClassFactorySingleton.h"
#include "CComClassRegistration.h"
#include "CComCoClass.h"
#include "CComCreator.h"
#include "CComGITPtr.h"
#include "CComObject.h"
#include "CComObjectRootEx.h"
#include "CComPtr.h"
#include "CComQIPtr.h"
#include "CComVariant.h"
#include "CHandle.h"
#include "CRegKey.h"
#include "ComGuard.h"
#include "ComMap.h"

// The generated interfaces of the library and the framework, for every class.
#pragma once

#include "Fennick.h"
#include "Fennick_info.h"
#include "IDispatchImpl.h"

#include "Atl.h"

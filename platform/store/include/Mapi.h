// MAPI as this system uses it: types, codes, property tags and functions.
#pragma once

#include "MapiCode.h"
#include "MapiDefs.h"
#include "MapiTags.h"
#include "MapiX.h"

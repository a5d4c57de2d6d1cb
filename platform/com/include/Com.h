// The COM runtime in one include: interfaces, the Co*/Ole* API, memory streams
// and the connection-point helpers.
#pragma once

#include "Unknwn.h"
#include "ObjIdl.h"
#include "OCIdl.h"
#include "ObjBase.h"
#include "MemoryStream.h"
#include "ConnectionPoint.h"
#include "ConnectionPointContainer.h"

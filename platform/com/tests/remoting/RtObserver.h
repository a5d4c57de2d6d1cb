// The IUnknown of the remoting tests' observers: each answers for IRtObserver
// alone and counts its references; a test's observer adds only OnEvent.
#pragma once

#include "RemotingTestLib.h"
#include "RtRefCounted.h"

template <class Derived>
using RtObserver = RtSingleInterface<Derived, IRtObserver>;

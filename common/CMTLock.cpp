#include "CMTLock.h"

CMTLock::CMTLock() = default;

CMTLock::~CMTLock() = default;

void CMTLock::Lock() {
  Section.lock();
  ++Depth;
}

void CMTLock::Unlock() {
  --Depth;
  Section.unlock();
}

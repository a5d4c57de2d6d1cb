#include "KernelObject.h"

namespace qn {

KernelObject::~KernelObject() = default;

}  // namespace qn

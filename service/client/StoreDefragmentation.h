// The defragmentation of this computer's stores as the configuration
// program's analysis-log step runs it, for tarvel-ctl's defragment.
#pragma once

#include "QnTarvelLib.h"

namespace qn {

// Creates the Exchange services object in this process and defragments the
// stores with it, its progress written by `logger` (the service's product
// log, through its proxy where the service holds it). Answers whether the
// defragmentation reported success; a call that fails raises a qn::Error
// that names it.
bool DefragmentStores(ITransactionLogger* logger);

}  // namespace qn

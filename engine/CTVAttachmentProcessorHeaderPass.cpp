// The Internet-header pass of the attachment processor.
#include "CTVAttachmentProcessor.h"

void CTVAttachmentProcessor::RemoveInternetHeadersPass(IFennickMailFolder* /*pFolder*/,
                                                       IFennickMessageList2* /*pMessages*/,
                                                       const SinkList& /*sinks*/, const AttachmentRun& /*run*/) {}

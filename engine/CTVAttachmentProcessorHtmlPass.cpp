// The HTML-formatting pass of the attachment processor.
#include "CTVAttachmentProcessor.h"

void CTVAttachmentProcessor::RemoveHTMLFormattingPass(IFennickMailFolder* /*pFolder*/,
                                                      IFennickMessageList2* /*pMessages*/, const SinkList& /*sinks*/,
                                                      IZipComponent* /*pZip*/, CZipEventSink* /*pSink*/,
                                                      const AttachmentRun& /*run*/) {}

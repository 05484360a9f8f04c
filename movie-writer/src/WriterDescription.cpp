#include "WriterInterfaces.h"

const EncoderContainerDescription g_ReelscribeContainer = {
    .type = u"movie",
    .registeredName = u"Reelscribe",
    .displayName = u"Final Cut & QuickTime NLE",
    .mimeType = u"video/quicktime",
    .extensions = u"mov",
    .rightsNotice = u"",
    .description = u"Encodes to QT wrapped formats for FCP and other NLE systems",
    .className = u"CFCPEncoder",
    .version = "6.1.53714.0",
    .exclusion = nullptr,
};

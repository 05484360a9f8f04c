// The module's factory template and registration exports.
#include "Movunpack.h"

#include <DecompressorModule.h>

ZARN_DECOMPRESSOR_MODULE(CLSID_Movunpack, u"Zarn: Movunpack", u"Movunpack")

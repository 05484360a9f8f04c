// The module's class factory and registration data.
#include <DecompressorModule.h>

#include "Korbunpack.h"

ZARN_DECOMPRESSOR_MODULE(CLSID_Korbunpack, u"Zarn: Korbunpack", u"Korbunpack")

// A decompressor module over the fake decoder, registered as the real ones are.
#include <DecompressorModule.h>

#include "fake_decompressor.h"

ZARN_DECOMPRESSOR_MODULE(CLSID_FakeDecompressor, u"Zarn: Fakeunpack", u"Fakeunpack")

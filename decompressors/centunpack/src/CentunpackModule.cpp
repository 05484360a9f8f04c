// The module: one factory template, registered in the product's filter category as "Centunpack".
#include "DecompressorModule.h"
#include "centunpack/Centunpack.h"

#include <new>

CUnknown* DecompressorFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new (std::nothrow) CCentunpack(nullptr, pUnk, phr);
}

ZARN_DECOMPRESSOR_MODULE(CLSID_Centunpack, u"Zarn: Centunpack", u"Centunpack")

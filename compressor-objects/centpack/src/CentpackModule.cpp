// The Centpack module, libcentpack.so.
#include "Centpack.h"
#include "CompressorModule.h"

namespace {

const CompressorModuleDescription kModule = {
    .name = "Centpack",
    .clsid = &CLSID_Centpack,
    .clsidText = "{6FB2CADD-C648-485e-AE0B-9D7A2AA8DAC0}",
    .libid = &LIBID_CentpackLib,
    .libidText = "{D3303B9F-5517-4436-A38D-5FB6C7AF03CB}",
    .dualIid = &IID_ICentpack,
    .create = &com::CreateInstance<CCentpack>,
};

}  // namespace

ZARN_COMPRESSOR_MODULE(kModule)

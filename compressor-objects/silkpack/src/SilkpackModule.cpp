// The Silkpack module, libsilkpack.so.
#include "CompressorModule.h"
#include "Silkpack.h"

namespace {

const CompressorModuleDescription kModule = {
    .name = "Silkpack",
    .clsid = &CLSID_Silkpack,
    .clsidText = "{D4BC363A-FCEA-440d-97D7-E1E5A32D18FD}",
    .libid = &LIBID_SilkpackLib,
    .libidText = "{D00A18DD-4E27-42c3-AB1B-C2B0D980A7AE}",
    .dualIid = &IID_ISilkpack,
    .create = &com::CreateInstance<CSilkpack>,
};

}  // namespace

ZARN_COMPRESSOR_MODULE(kModule)

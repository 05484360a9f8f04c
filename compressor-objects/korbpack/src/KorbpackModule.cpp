// The Korbpack module, libkorbpack.so.
#include "CompressorModule.h"
#include "Korbpack.h"

namespace {

const CompressorModuleDescription kModule = {
    .name = "Korbpack",
    .clsid = &CLSID_Korbpack,
    .clsidText = "{4A70674B-47EB-4e4e-825E-59099614CD8F}",
    .libid = &LIBID_KorbpackLib,
    .libidText = "{58482833-463E-47b6-A8B8-5FA343F3B69F}",
    .dualIid = &IID_IKorbpack,
    .create = &com::CreateInstance<CKorbpack>,
};

}  // namespace

ZARN_COMPRESSOR_MODULE(kModule)

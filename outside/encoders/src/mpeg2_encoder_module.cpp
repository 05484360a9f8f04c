// The MPEG-2 encoder's module, libmpeg2encoder.so.
#include "mpeg2_encoder.h"

#include "com/module.h"

namespace {

const com::ClassRegistration kMpeg2Encoder = {
    .clsid = "{B1A85B00-0BE2-415A-8009-C2F03D0A60B4}", .description = "MPEG-2 Encoder", .threadingModel = "Both"};
const com::ServedClass kClasses[] = {
    {.clsid = &CLSID_Mpeg2EncoderType1, .create = &com::CreateInstance<CMpeg2Encoder>, .registration = &kMpeg2Encoder},
};
const com::ModuleDescription kModule = {.classes = kClasses};

}  // namespace

ZARN_COM_MODULE_EXPORTS(kModule)

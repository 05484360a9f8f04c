// The DV encoders' module, libdvencoder.so: two classes of one behaviour.
#include "dv_encoder.h"

#include "com/module.h"

namespace {

const com::ClassRegistration kDvEncoder = {
    .clsid = "{8253E968-FE05-47C3-8C55-B3F7A14CC2D1}", .description = "DV Encoder", .threadingModel = "Both"};
const com::ClassRegistration kDvDirectEncoder = {
    .clsid = "{822D3AD5-5D4A-4CA2-9FA2-34AAC4D5B740}", .description = "DV Direct Encoder", .threadingModel = "Both"};
const com::ServedClass kClasses[] = {
    {.clsid = &CLSID_DvEncoder, .create = &com::CreateInstance<CDvEncoder>, .registration = &kDvEncoder},
    {.clsid = &CLSID_DvDirectEncoder, .create = &com::CreateInstance<CDvEncoder>, .registration = &kDvDirectEncoder},
};
const com::ModuleDescription kModule = {.classes = kClasses};

}  // namespace

ZARN_COM_MODULE_EXPORTS(kModule)

// The exports of the DV codec module, libdvcodec.so.
#include "dv_video_codec.h"

#include "com/module.h"

namespace {

// Created in the multithreaded apartment and called from other threads without marshalling.
const com::ClassRegistration kRegistration = {
    "{533E86EE-B7E5-4A72-B3D5-2E9D2930A4BB}", "DV Video Codec", nullptr, nullptr, "Both"};
const com::ServedClass kClasses[] = {
    {&CLSID_DvVideoCodec, &com::CreateInstance<CDvVideoCodec>, &kRegistration}};
const com::ModuleDescription kModule = {kClasses};

}  // namespace

ZARN_COM_MODULE_EXPORTS(kModule)

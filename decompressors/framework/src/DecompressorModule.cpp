/*
 * Defines the two setup pins used for registration: an input accepting video of any subtype and an
 * output producing RGB24 video.
 */
#include "DecompressorModule.h"

namespace {
const AMOVIESETUP_MEDIATYPE kInputType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
}  // namespace

const AMOVIESETUP_PIN g_DecompressorSetupPins[2] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kInputType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &kOutputType},
};

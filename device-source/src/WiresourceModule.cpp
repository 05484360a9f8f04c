// The Wiresource module: one filter class, registered in the DirectShow filter list and in the product's
// category.
#include "FilterRegistration.h"
#include "Wiresource.h"

namespace {

const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
const AMOVIESETUP_MEDIATYPE kAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"Audio"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudioType},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_Wiresource, u"Zarn: Wiresource", 0x600000, 2, kPins};

const FilterRegistrationData kRegistration = {&CLSID_Wiresource, u"Cordavex Decoder"};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Zarn: Wiresource", &CLSID_Wiresource, CWiresource::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

ZARN_FILTER_REGISTRATION_EXPORTS(kRegistration)

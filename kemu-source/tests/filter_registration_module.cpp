// A filter module of one class, registered with the registration functions every filter module compiles in.
#include "FilterRegistration.h"
#include "filter_registration_module.h"

namespace {

class CTestFilterObject : public CUnknown {
 public:
  CTestFilterObject(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("CTestFilterObject"), pUnk, phr) {}
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return new CTestFilterObject(pUnk, phr); }
};

const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
const AMOVIESETUP_MEDIATYPE kAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"Audio"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudioType},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_RegistrationTestFilter, u"Zarn: Registrationtest", 0x600000, 2, kPins};

const FilterRegistrationData kRegistration = {&CLSID_RegistrationTestFilter, u"Registration Decoder"};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Zarn: Registrationtest", &CLSID_RegistrationTestFilter, CTestFilterObject::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

ZARN_FILTER_REGISTRATION_EXPORTS(kRegistration)

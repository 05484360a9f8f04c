// The Reelscribe module, libreelscribe.so: the movie writer filter, registered in the product's category with a
// merit that keeps it out of automatic graph building.
#include "FCPEncoder.h"
#include "WriterSettings.h"

CFactoryTemplate g_Templates[] = {
    {u"Zarn: Reelscribe", &CLSID_Reelscribe, CFCPEncoder::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = 1;

STDAPI DllRegisterServer() {
  return RegisterEncoderFilter(CLSID_Reelscribe, g_ReelscribeContainer, CLSID_ZarnServerFilterCategory, u"Zarn Server");
}

STDAPI DllUnregisterServer() {
  return UnregisterEncoderFilter(CLSID_Reelscribe, g_ReelscribeContainer, CLSID_ZarnServerFilterCategory);
}

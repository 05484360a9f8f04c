// The exports of the DV codec module, libdvcodec.so.
#include "dv_video_codec.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_DvVideoCodec)) return CLASS_E_CLASSNOTAVAILABLE;
  return com::CClassFactory::Create(&com::CreateInstance<CDvVideoCodec>, riid, ppv);
}

STDAPI DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }

// The Transport class of the capture transport server and its dual interface.
#pragma once

#include <oleauto.h>

// {610FEA55-099E-4440-AE21-38552D5CC292}
DEFINE_GUID(CLSID_Transport, 0x610FEA55, 0x099E, 0x4440, 0xAE, 0x21, 0x38, 0x55, 0x2D, 0x5C, 0xC2, 0x92);
// {4B60F09B-FBC6-42B9-88D1-514B90DB9340}
DEFINE_GUID(IID_ITransport, 0x4B60F09B, 0xFBC6, 0x42B9, 0x88, 0xD1, 0x51, 0x4B, 0x90, 0xDB, 0x93, 0x40);
// {3BC1A3BA-4C94-4AB8-BB53-4D04EF6DC418}
DEFINE_GUID(LIBID_WirelodeLib, 0x3BC1A3BA, 0x4C94, 0x4AB8, 0xBB, 0x53, 0x4D, 0x04, 0xEF, 0x6D, 0xC4, 0x18);

// DISPIDs 1-8 in slot order.
struct ITransport : public IDispatch {
  STDMETHOD(SetFile)(BSTR bstrXML) PURE;
  STDMETHOD(Transport)(BSTR bstrLocal) PURE;
  STDMETHOD(get_Error)(BSTR* pVal) PURE;
  STDMETHOD(Terminate)() PURE;
  STDMETHOD(StartStream)() PURE;
  STDMETHOD(StopStream)() PURE;
  STDMETHOD(NeedsAutomation)(LONG* pVal) PURE;
  STDMETHOD(IsFileStarted)(LONG* pVal) PURE;
};

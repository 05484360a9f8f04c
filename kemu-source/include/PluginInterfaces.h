// The host plug-in interfaces through which the conversion engine configures its filters: the job's file and
// pipe elements, label elements, settings and descriptions, and the last error text. Node and document
// arguments are DOM interfaces; an element handed out by a Get...Description method belongs to the caller.
#pragma once

#include <msxml.h>

DEFINE_GUID(IID_IPluginFile, 0xEEEB37E9, 0xB619, 0x48FB, 0x9D, 0xFB, 0xD4, 0xFB, 0xAD, 0x72, 0x52, 0x44);
DEFINE_GUID(IID_IPluginLabel, 0x07AD5AEB, 0xDFC4, 0x48D5, 0x83, 0xE2, 0x1E, 0x54, 0x9A, 0x2D, 0xD0, 0x03);
DEFINE_GUID(IID_IPluginSettings2, 0x5DB0DBB3, 0xA766, 0x4F4A, 0x82, 0x70, 0xFD, 0xFF, 0x05, 0x3D, 0x38, 0xA3);
DEFINE_GUID(IID_IPluginPipe, 0x78618B59, 0xE4C6, 0x4EA1, 0x9A, 0xEB, 0x7A, 0xDE, 0x15, 0x97, 0xA0, 0xE8);
DEFINE_GUID(IID_IPluginError, 0x8EC7202C, 0x7BCD, 0x4A42, 0xB4, 0x96, 0xA4, 0x56, 0x98, 0x99, 0xB7, 0x7A);

struct IPluginFile : public IUnknown {
  STDMETHOD(SetFile)(IXMLDOMNode* pFileNode) PURE;
};

// The three reserved slots are kept so that the table has the engine's layout.
struct IPluginLabel : public IUnknown {
  STDMETHOD(SetLabel)(IXMLDOMNode* pLabelNode) PURE;
  STDMETHOD(Reserved4)(void* pArg1, void* pArg2) PURE;
  STDMETHOD(Reserved5)(void* pArg) PURE;
  STDMETHOD(Reserved6)(void* pArg1, void* pArg2) PURE;
};

struct IPluginSettings2 : public IUnknown {
  STDMETHOD(SetSettings)(IXMLDOMNode* pSettingsNode) PURE;
  STDMETHOD(GetDescription)(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) PURE;
  STDMETHOD(SetStream)(IXMLDOMNode* pStreamNode) PURE;
  STDMETHOD(GetStreamDescription)(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) PURE;
  STDMETHOD(Reserved7)(void* pArg1, void* pArg2) PURE;
};

struct IPluginPipe : public IUnknown {
  STDMETHOD(SetPipe)(IXMLDOMNode* pPipeNode) PURE;
};

struct IPluginError : public IUnknown {
  // A copy of the first error text (freed with SysFreeString); S_FALSE when no error has been reported.
  STDMETHOD(GetErrorText)(BSTR* pText) PURE;
};

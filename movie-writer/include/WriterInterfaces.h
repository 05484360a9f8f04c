// The writer's host interfaces beyond the shared ones (IPluginFile and IPluginLabel come with the source
// filters): IPluginSettings, the static container description a filter class hands its framework, and the
// identifiers of the labels and the audio filter that job documents carry.
#pragma once

#include "PluginInterfaces.h"

DEFINE_GUID(IID_IPluginSettings, 0x29B22420, 0x939F, 0x11D3, 0xBC, 0x17, 0x00, 0x10, 0x4B, 0xF1, 0x60, 0xDB);

// Labels: the timecode label carries "timecode" children, the editor label "editor" children with "start" and
// "end".
DEFINE_GUID(LABEL_Timecode, 0x1F3C112C, 0x744A, 0x4763, 0x89, 0x14, 0x1B, 0x1B, 0x62, 0x2B, 0x5E, 0x86);
DEFINE_GUID(LABEL_Editor, 0xDED3C9D7, 0x7BF4, 0x40CF, 0xA3, 0xE6, 0x47, 0x37, 0x42, 0xA8, 0x75, 0x7E);
// A Soundwright filter description may carry this uuid instead of the type "audio".
DEFINE_GUID(FILTER_Audio, 0x455EE98A, 0x761E, 0x4641, 0x8A, 0x20, 0xBC, 0x87, 0xBB, 0xBD, 0x46, 0xEE);

// The two unnamed slots are kept so that the table has the engine's layout.
struct IPluginSettings : public IUnknown {
  STDMETHOD(SetSettings)(IXMLDOMNode* pContainer) PURE;
  // The caller owns the returned element, which is not attached to the document.
  STDMETHOD(GetDescription)(IXMLDOMDocument* pDocument, IXMLDOMNode** ppDescription) PURE;
  STDMETHOD(ReservedSettings3)(void* pArg) PURE;
  STDMETHOD(ReservedSettings4)(void* pArg1, void* pArg2) PURE;
};

// What a filter class tells the engine about the container it writes; one static record per class.
struct EncoderContainerDescription {
  LPCWSTR type;
  LPCWSTR registeredName;
  LPCWSTR displayName;
  LPCWSTR mimeType;
  LPCWSTR extensions;
  LPCWSTR rightsNotice;
  LPCWSTR description;
  LPCWSTR className;
  LPCSTR version;
  LPCWSTR exclusion;   // null: none
};

// The movie writer's record.
extern const EncoderContainerDescription g_ReelscribeContainer;

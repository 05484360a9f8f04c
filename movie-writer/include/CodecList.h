// A writer's table of codec descriptors: it describes every entry in the plug-in description and reads the
// job's "codec" elements into the writer's fields.
#pragma once

#include "CodecDescriptor.h"

#include <memory>
#include <vector>

class CEncoderEx;

class CCodecList {
 public:
  explicit CCodecList(CEncoderEx* pWriter) : m_pWriter(pWriter) {}
  virtual ~CCodecList() = default;
  CCodecList(const CCodecList&) = delete;
  CCodecList& operator=(const CCodecList&) = delete;

  // Each entry's "codec" element, in table order.
  virtual HRESULT GetDescription(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent);
  // Reads one "codec" element of the job's settings into the writer.
  virtual HRESULT SetCodec(IXMLDOMNode* pCodec);
  // One child element of a codec element.
  virtual HRESULT ParseOption(IXMLDOMNode* pOption) = 0;

  HRESULT Add(std::unique_ptr<CCodecDescriptor> entry);
  void Clear() { m_entries.clear(); }
  size_t Count() const { return m_entries.size(); }
  CCodecDescriptor* Entry(size_t index) const { return m_entries[index].get(); }
  // The first entry with the uuid, or null.
  CCodecDescriptor* Find(REFGUID uuid) const;
  const GUID& CurrentUuid() const { return m_currentUuid; }

 protected:
  // The frame-window text of the codec element: a named GOP pattern of the codec, or a GOP length in digits.
  HRESULT ParseFrameWindowText();
  // The parameters of a codec element's child that both the element and a video profile carry.
  HRESULT ReadVideoParameter(IXMLDOMNode* pChild);

  CEncoderEx* m_pWriter;
  GUID m_currentUuid = GUID_NULL;
  std::vector<std::unique_ptr<CCodecDescriptor>> m_entries;
};

// Rates within 0.01 of 23.976, 29.97 and 59.94 that are not exactly 23.976, 23.98, 29.97 or 59.94 become
// 24000/1001, 30000/1001 and 60000/1001.
double SnapCodecFrameRate(double rate);

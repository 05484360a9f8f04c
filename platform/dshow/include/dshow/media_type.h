// CMediaType: an AM_MEDIA_TYPE that owns its format block; and the free functions over plain AM_MEDIA_TYPEs.
// Format blocks live in task memory (CoTaskMemAlloc), so that types can cross interfaces.
#pragma once

#include <dshow.h>

// Releases the format block and the pUnk of a type, leaving the type without format.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then the record itself (from CreateMediaType or IEnumMediaTypes::Next).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A task-memory copy of a type; null when out of memory or when the source is not a valid type.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Deep copy into an empty record; E_OUTOFMEMORY (target left without format), E_POINTER for null arguments,
// E_INVALIDARG for a source that claims format bytes it does not have.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  // Same major type, subtype, format type and format bytes.
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);
  // A type with a major type, and a format block exactly when a format type is set.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  // A size of 0 makes the samples variable-sized.
  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Copies length bytes into a new format block.
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  // A format block of length bytes, kept when it already has that size; its contents are not set.
  BYTE* AllocFormatBuffer(ULONG length);
  // Resizes the format block keeping the bytes that fit.
  BYTE* ReallocFormatBuffer(ULONG length);
  void ResetFormatBuffer();

  void InitMediaType();
  // GUID_NULL in this type's major type, subtype or format type matches anything.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  BOOL IsPartiallySpecified() const;

 private:
  BYTE* ResizeFormatBuffer(ULONG length, bool keepBytes);
};

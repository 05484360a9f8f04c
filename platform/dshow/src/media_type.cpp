// Media types and their format blocks.
#include "dshow/media_type.h"

#include <cstring>

namespace {

// A type whose format fields agree: bytes present exactly when a length is given.
bool FormatConsistent(const AM_MEDIA_TYPE& mt) { return mt.cbFormat == 0 || mt.pbFormat != nullptr; }

}  // namespace

// Only the format block and pUnk are released, and the fields are zeroed, so a second call does
// nothing. The GUIDs and sample fields are kept.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  // The structure itself is freed with CoTaskMemFree, so it must come from CoTaskMemAlloc, as
  // CreateMediaType does.
  CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget || !pmtSource) return E_POINTER;
  if (pmtTarget == pmtSource) return S_OK;
  if (!FormatConsistent(*pmtSource)) return E_INVALIDARG;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (!pmtTarget->pbFormat) {
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
  return S_OK;
}

// Returns null on a null source or any failure. A non-null result is freed with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (!pSrc) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

// InitMediaType zeroes the type and sets fixed-size samples of size 1.
CMediaType::CMediaType() : AM_MEDIA_TYPE() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : AM_MEDIA_TYPE() {
  InitMediaType();
  // type must not be null, since it is dereferenced without a check.
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  HRESULT hr = Set(rt);
  // phr is written only on failure, so the caller must set it to S_OK first.
  if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  HRESULT hr = Set(rt);
  if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  // Set's result is dropped here. On failure the object is left in its InitMediaType defaults.
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

// Compares only the three GUIDs and the format bytes. Sample size, the fixed-size flag and pUnk
// are ignored.
bool CMediaType::operator==(const CMediaType& rt) const {
  if (!FormatConsistent(*this) || !FormatConsistent(rt)) return false;
  return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
         IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  // Without this check, FreeMediaType would free the source's own format before the copy reads it.
  if (&rt == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr)) {
    InitMediaType();
    return hr;
  }
  return S_OK;
}

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL) && FormatConsistent(*this); }

// A variable-size type reports 0, whatever lSampleSize holds.
ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
  if (length != 0 && !pformat) return FALSE;
  // A length of 0 makes AllocFormatBuffer return null after clearing the format, so null counts as
  // failure only for a non-zero length.
  if (!AllocFormatBuffer(length) && length != 0) return FALSE;
  if (length) std::memcpy(pbFormat, pformat, length);
  return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) { return ResizeFormatBuffer(length, false); }

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) { return ResizeFormatBuffer(length, true); }

BYTE* CMediaType::ResizeFormatBuffer(ULONG length, bool keepBytes) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // A buffer of the same size is reused as it is, and its bytes are kept even when keepBytes is
  // false.
  if (cbFormat == length && pbFormat) return pbFormat;
  BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!pNew) return nullptr;
  if (pbFormat) {
    // Copies the smaller of the two sizes. Growing from 4 to 8 bytes copies 4 and leaves the rest
    // uninitialized. If allocation fails, the old buffer is left untouched.
    if (keepBytes) std::memcpy(pNew, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
  }
  pbFormat = pNew;
  cbFormat = length;
  return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

void CMediaType::InitMediaType() {
  // Only the AM_MEDIA_TYPE part is cleared, and nothing is freed, so callers release the old
  // format first.
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

// GUID_NULL fields in ppartial act as wildcards. For example, a partial type with only a major
// type matches any subtype. The format bytes are compared only when ppartial names a format type.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!FormatConsistent(*this) || !FormatConsistent(*ppartial)) return FALSE;
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype)) return FALSE;
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) return FALSE;
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  // The subtype is not checked here, so a type with a null subtype still counts as fully
  // specified.
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

// BSTRs: [4 bytes padding][32-bit byte length][text][null character], so that the text is 8-byte aligned.
#include "com/oleauto.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 8;
// Keeps the byte length, the header and the terminator within 32 bits.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

BSTR AllocBytes(const void* data, UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // Two terminating zero bytes, plus one more when the length is odd, so that a whole null OLECHAR follows.
  const size_t total = kHeader + bytes + 2 + (bytes & 1);
  auto* block = static_cast<BYTE*>(std::malloc(total));
  if (!block) return nullptr;
  std::memset(block, 0, kHeader);
  const DWORD length = bytes;
  std::memcpy(block + kHeader - sizeof length, &length, sizeof length);
  BYTE* text = block + kHeader;
  if (data)
    std::memcpy(text, data, bytes);
  else
    std::memset(text, 0, bytes);
  std::memset(text + bytes, 0, total - kHeader - bytes);
  return reinterpret_cast<BSTR>(text);
}

BYTE* Block(BSTR s) { return reinterpret_cast<BYTE*>(s) - kHeader; }

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t n = 0;
  while (psz[n]) n++;
  if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(psz, static_cast<UINT>(n * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(strIn, ui * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR copy = nullptr;
  if (psz && !(copy = SysAllocString(psz))) return FALSE;
  // Copied before the old string is freed, so psz may point into it.
  SysFreeString(*pbstr);
  *pbstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(Block(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  DWORD length;
  std::memcpy(&length, reinterpret_cast<BYTE*>(bstr) - sizeof length, sizeof length);
  return length;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

// TXT records: a sequence of items, each a length byte and that many bytes of "key=value", "key=" or
// "key". Keys compare without regard to ASCII case.
#include <dns_sd.h>

#include <cstdlib>
#include <cstring>

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// The item whose key is key: its offset (at its length byte) and its length. Items whose length runs past
// the record end the walk: what lies beyond is not read.
bool FindItem(const uint8_t* data, size_t length, const char* key, size_t* pOffset, uint8_t* pItemLength) {
  const size_t keyLength = std::strlen(key);
  size_t at = 0;
  while (at < length) {
    const uint8_t itemLength = data[at];
    if (itemLength > length - at - 1) return false;
    const char* item = reinterpret_cast<const char*>(data + at + 1);
    if (keyLength <= itemLength && (keyLength == itemLength || item[keyLength] == '=')) {
      bool same = true;
      for (size_t i = 0; i < keyLength && same; ++i) same = Lower(item[i]) == Lower(key[i]);
      if (same) {
        *pOffset = at;
        *pItemLength = itemLength;
        return true;
      }
    }
    at += 1 + (size_t)itemLength;
  }
  return false;
}

bool ValidKey(const char* key) {
  if (!key || !*key) return false;
  for (const char* p = key; *p; ++p) {
    if (*p < 0x20 || *p > 0x7E || *p == '=') return false;
  }
  return true;
}

}  // namespace

void DNSSD_API TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer) {
  txtRecord->buffer = static_cast<unsigned char*>(buffer);
  txtRecord->capacity = buffer ? bufferLen : 0;
  txtRecord->length = 0;
  txtRecord->grows = buffer ? 0 : 1;
}

void DNSSD_API TXTRecordDeallocate(TXTRecordRef* txtRecord) {
  if (txtRecord->grows) std::free(txtRecord->buffer);
  txtRecord->buffer = nullptr;
  txtRecord->capacity = 0;
  txtRecord->length = 0;
}

DNSServiceErrorType DNSSD_API TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key, uint8_t valueSize,
                                                const void* value) {
  if (!ValidKey(key)) return kDNSServiceErr_Invalid;
  const size_t itemLength = std::strlen(key) + (value ? 1 + (size_t)valueSize : 0);
  if (itemLength > 255) return kDNSServiceErr_Invalid;

  size_t offset;
  uint8_t oldLength;
  if (FindItem(txtRecord->buffer, txtRecord->length, key, &offset, &oldLength)) {
    const size_t end = offset + 1 + oldLength;
    std::memmove(txtRecord->buffer + offset, txtRecord->buffer + end, txtRecord->length - end);
    txtRecord->length = (uint16_t)(txtRecord->length - (1 + oldLength));
  }
  const size_t needed = (size_t)txtRecord->length + 1 + itemLength;
  if (needed > 0xFFFF) return kDNSServiceErr_NoMemory;
  if (needed > txtRecord->capacity) {
    if (!txtRecord->grows) return kDNSServiceErr_NoMemory;
    void* grown = std::realloc(txtRecord->buffer, needed);
    if (!grown) return kDNSServiceErr_NoMemory;
    txtRecord->buffer = static_cast<unsigned char*>(grown);
    txtRecord->capacity = (uint16_t)needed;
  }
  unsigned char* item = txtRecord->buffer + txtRecord->length;
  item[0] = (unsigned char)itemLength;
  const size_t keyLength = std::strlen(key);
  std::memcpy(item + 1, key, keyLength);
  if (value) {
    item[1 + keyLength] = '=';
    if (valueSize) std::memcpy(item + 2 + keyLength, value, valueSize);
  }
  txtRecord->length = (uint16_t)needed;
  return kDNSServiceErr_NoError;
}

uint16_t DNSSD_API TXTRecordGetLength(const TXTRecordRef* txtRecord) {
  return txtRecord->length;
}

const void* DNSSD_API TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord) {
  return txtRecord->buffer;
}

const void* DNSSD_API TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key,
                                           uint8_t* valueLen) {
  if (valueLen) *valueLen = 0;
  if (!txtRecord || !key) return nullptr;
  const uint8_t* data = static_cast<const uint8_t*>(txtRecord);
  size_t offset;
  uint8_t itemLength;
  if (!FindItem(data, txtLen, key, &offset, &itemLength)) return nullptr;
  const size_t keyLength = std::strlen(key);
  if (itemLength == keyLength) return nullptr;   // the key alone, without "="
  if (valueLen) *valueLen = (uint8_t)(itemLength - keyLength - 1);
  return data + offset + 1 + keyLength + 1;
}

// The elementary stream descriptor ('esds') of MPEG-4 streams in QuickTime descriptions (ISO/IEC 14496-1):
// an ES descriptor holding the decoder configuration, the decoder specific information and the SL
// configuration, lengths in their four-byte form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct EsdsFields {
  uint8_t objectType = 0;   // 0x20 MPEG-4 visual, 0x40 MPEG-4 audio
  uint8_t streamType = 0;   // 4 visual, 5 audio
  uint32_t bufferSize = 0;
  uint32_t maxBitrate = 0;
  uint32_t averageBitrate = 0;
  std::vector<uint8_t> specificInfo;   // a global header or AudioSpecificConfig
};

// The payload of an 'esds' atom (version and flags, then the descriptors).
std::vector<uint8_t> EsdsPayload(const EsdsFields& fields);
// Reads an 'esds' payload; false when it does not hold an ES descriptor with a decoder configuration.
bool ParseEsdsPayload(std::span<const uint8_t> payload, EsdsFields* fields);

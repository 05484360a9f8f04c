// Byte order of values in movie data: N is the host's order (little-endian here), B big-endian, the order of
// every number in a movie file, a timecode sample or an atom container.
#pragma once

#include <cstdint>

inline uint16_t EndianU16_NtoB(uint16_t v) { return __builtin_bswap16(v); }
inline uint16_t EndianU16_BtoN(uint16_t v) { return __builtin_bswap16(v); }
inline int16_t EndianS16_NtoB(int16_t v) { return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v))); }
inline int16_t EndianS16_BtoN(int16_t v) { return EndianS16_NtoB(v); }
inline uint32_t EndianU32_NtoB(uint32_t v) { return __builtin_bswap32(v); }
inline uint32_t EndianU32_BtoN(uint32_t v) { return __builtin_bswap32(v); }
inline int32_t EndianS32_NtoB(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }
inline int32_t EndianS32_BtoN(int32_t v) { return EndianS32_NtoB(v); }
inline uint64_t EndianU64_NtoB(uint64_t v) { return __builtin_bswap64(v); }
inline uint64_t EndianU64_BtoN(uint64_t v) { return __builtin_bswap64(v); }

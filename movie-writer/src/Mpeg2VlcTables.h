// The few MPEG-2 variable-length codes the writer's repeat pictures use (ISO/IEC 13818-2, tables B.1, B.3, B.4 and
// B.10), each as its bits and their count.
#pragma once

#include <windows.h>

struct Mpeg2Vlc {
  DWORD bits;
  int length;
};

// macroblock_address_increment, indexed by the increment 1 to 33 (entry 0 unused).
inline constexpr Mpeg2Vlc kMpeg2AddressIncrements[34] = {
    {0, 0},       {0x1, 1},     {0x3, 3},     {0x2, 3},     {0x3, 4},     {0x2, 4},     {0x3, 5},
    {0x2, 5},     {0x7, 7},     {0x6, 7},     {0xB, 8},     {0xA, 8},     {0x9, 8},     {0x8, 8},
    {0x7, 8},     {0x6, 8},     {0x17, 10},   {0x16, 10},   {0x15, 10},   {0x14, 10},   {0x13, 10},
    {0x12, 10},   {0x23, 11},   {0x22, 11},   {0x21, 11},   {0x20, 11},   {0x1F, 11},   {0x1E, 11},
    {0x1D, 11},   {0x1C, 11},   {0x1B, 11},   {0x1A, 11},   {0x19, 11},   {0x18, 11},
};
// macroblock_escape: 33 more macroblocks before the increment that follows it.
inline constexpr Mpeg2Vlc kMpeg2AddressEscape = {0x8, 11};
inline constexpr LONG kMpeg2AddressEscapeStep = 33;

// macroblock_type of a macroblock predicted without coefficients: P picture "MC, Not Coded" (forward), B
// picture "Fwd, Not Coded" and "Bwd, Not Coded".
inline constexpr Mpeg2Vlc kMpeg2PForwardNotCoded = {0x1, 3};
inline constexpr Mpeg2Vlc kMpeg2BForwardNotCoded = {0x2, 4};
inline constexpr Mpeg2Vlc kMpeg2BBackwardNotCoded = {0x2, 3};

// motion_code 0: no change of the motion vector.
inline constexpr Mpeg2Vlc kMpeg2MotionCodeZero = {0x1, 1};

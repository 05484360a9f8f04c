// What the writer's codec table and its writer thread share without the rest of either: QuickTime
// four-character codes and the number of audio tracks a movie can get.
#pragma once

#include <windows.h>

// A QuickTime four-character code as a multi-character constant holds it: the first character in the top byte.
constexpr DWORD MakeFourcc(const char (&code)[5]) {
  return static_cast<DWORD>(static_cast<BYTE>(code[0])) << 24 | static_cast<DWORD>(static_cast<BYTE>(code[1])) << 16 |
         static_cast<DWORD>(static_cast<BYTE>(code[2])) << 8 | static_cast<DWORD>(static_cast<BYTE>(code[3]));
}

constexpr DWORD kFourccTwos = MakeFourcc("twos");
constexpr DWORD kFourccIn24 = MakeFourcc("in24");
constexpr DWORD kFourccMp4a = MakeFourcc("mp4a");
constexpr DWORD kFourccMp4v = MakeFourcc("mp4v");

// A bitmap header's compression code holds its first character in the low byte: the same code as QuickTime
// holds it.
constexpr DWORD QuickTimeFourccOfBitmap(DWORD biCompression) {
  return biCompression >> 24 | (biCompression >> 8 & 0xFF00) | (biCompression << 8 & 0xFF0000) | biCompression << 24;
}

// The most audio tracks a movie gets: the writer keeps one record and one enable flag per track.
constexpr DWORD kMaxAudioTracks = 32;

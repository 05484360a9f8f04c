// The AAC (MPEG-4 Audio) settings the writer hands QuickTime's sound compression: the AudioSpecificConfig and
// the decoder configuration blob of the 'cdec' settings atom.
#pragma once

#include <windows.h>

#include <vector>

constexpr size_t kMpeg4AudioCodecAtomSize = 115;

// AAC LC, the sampling-frequency index of the rate (44,100 Hz for rates without one of their own), the
// channel configuration (1 or 2), in two bytes.
void Mpeg4AudioSpecificConfig(LONG sampleRate, LONG channels, BYTE config[2]);

// The 115-byte decoder configuration: 'frma' 'mp4a', 'mp4a', 'esds' (AAC, buffer 6,144 bytes, both bit rates,
// the AudioSpecificConfig), 'srcq', 'acbf', a terminator and eight closing bytes.
std::vector<BYTE> Mpeg4AudioCodecAtom(LONG bitRate, LONG sampleRate, LONG channels);

// PSNR of 8-bit pictures compared byte for byte, as the codec and compressor tests judge a decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn::test {

// PSNR in dB of two equally long byte pictures; 100 for identical ones, 0 when the lengths differ or are zero.
// Only the bytes whose index modulo pixelBytes is below usedBytes count (BGRx: 4, 3).
double Psnr(const uint8_t* a, const uint8_t* b, size_t size, size_t pixelBytes = 1, size_t usedBytes = 1);
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pixelBytes = 1,
            size_t usedBytes = 1);

}  // namespace zarn::test

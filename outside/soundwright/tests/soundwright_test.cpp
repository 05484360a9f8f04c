// Soundwright against ffmpeg's conversion of the same input, and its pass-through and sample-size paths.
#include "Soundwright.h"

#include "av_fixture.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = bits;
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  return format;
}

struct Converted {
  std::vector<BYTE> data;
  std::vector<REFERENCE_TIME> times;
  std::vector<size_t> sizes;
};

void Drain(CSoundwright& soundwright, Converted& out) {
  for (;;) {
    BYTE* p = nullptr;
    LONG length = 0;
    REFERENCE_TIME time = 0;
    ASSERT_EQ(soundwright.GetSample(&p, &length, &time), S_OK);
    if (!p) return;
    out.data.insert(out.data.end(), p, p + length);
    out.times.push_back(time);
    out.sizes.push_back(length);
  }
}

// Feeds the bytes in buffers of chunk bytes, as upstream samples, then flushes.
Converted Convert(CSoundwright& soundwright, std::vector<BYTE> input, size_t chunk) {
  Converted out;
  for (size_t offset = 0; offset < input.size(); offset += chunk) {
    const size_t n = std::min(chunk, input.size() - offset);
    EXPECT_EQ(soundwright.PutSample(input.data() + offset, static_cast<LONG>(n), 0), S_OK);
    Drain(soundwright, out);
  }
  soundwright.SetFlushInProcess();
  Drain(soundwright, out);
  return out;
}

std::vector<int16_t> Samples(const std::vector<BYTE>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Signal to noise of a against the reference b, in dB, over their common length.
double Snr(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += double(b[i]) * b[i];
    noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

struct FfmpegCase {
  const char* name;
  std::string source;   // lavfi source
  WORD inChannels;
  DWORD inRate;
  std::string conversion;   // ffmpeg's output options
  WORD outChannels;
  DWORD outRate;
};

TEST(Soundwright, ConvertsAsFfmpegDoes) {
  const FfmpegCase kCases[] = {
      {"44.1 kHz stereo to 48 kHz", "aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*1000*t):s=44100:d=0.5", 2, 44100,
       "-ar 48000", 2, 48000},
      {"6 channels to 2",
       "aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*90*t)|"
       "0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*1300*t):s=48000:d=0.5",
       6, 48000, "-ac 2", 2, 48000},
  };
  for (const FfmpegCase& c : kCases) {
    SCOPED_TRACE(c.name);
    zarn::test::CTempFolder folder("soundwright");
    const std::string input = (folder / "input.pcm").string();
    const std::string reference = (folder / "reference.pcm").string();
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i \"" + c.source + "\" -f s16le -acodec pcm_s16le " + input));
    ASSERT_TRUE(RunFfmpeg("-f s16le -ar " + std::to_string(c.inRate) + " -ac " + std::to_string(c.inChannels) +
                          " -i " + input + " " + c.conversion + " -f s16le -acodec pcm_s16le " + reference));
    const std::vector<uint8_t> in = ReadWholeFile(input);
    const std::vector<int16_t> expected = Samples(ReadWholeFile(reference));
    ASSERT_FALSE(expected.empty());

    CSoundwright soundwright;
    const WAVEFORMATEX inFormat = Pcm(c.inChannels, c.inRate, 16);
    const WAVEFORMATEX outFormat = Pcm(c.outChannels, c.outRate, 16);
    ASSERT_EQ(soundwright.Open(&inFormat, &outFormat), S_OK);
    // Buffers of 100 ms, as a source filter delivers them.
    const Converted out = Convert(soundwright, std::vector<BYTE>(in.begin(), in.end()), inFormat.nAvgBytesPerSec / 10);
    const std::vector<int16_t> samples = Samples(out.data);
    EXPECT_NEAR(double(samples.size()), double(expected.size()), 2.0 * c.outChannels);
    const double snr = Snr(samples, expected);
    RecordProperty(std::string("snr_db_") + (c.inChannels == 6 ? "downmix" : "resample"), std::to_string(snr));
    RecordProperty(std::string("samples_") + (c.inChannels == 6 ? "downmix" : "resample"),
                   std::to_string(samples.size()) + "/" + std::to_string(expected.size()));
    EXPECT_GT(snr, 60.0);
    // Every buffer is timed by the samples before it.
    LONGLONG frames = 0;
    for (size_t i = 0; i < out.times.size(); ++i) {
      EXPECT_EQ(out.times[i], frames * UNITS / c.outRate);
      frames += out.sizes[i] / outFormat.nBlockAlign;
    }
  }
}

TEST(Soundwright, PassesEqualFormatsUnchangedAndCarriesPartialFrames) {
  CSoundwright soundwright;
  const WAVEFORMATEX format = Pcm(2, 48000, 16);
  ASSERT_EQ(soundwright.Open(&format, &format), S_OK);
  std::vector<BYTE> input(4 * 1000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<BYTE>(i * 7);
  // 1001-byte buffers split sample frames; nothing is lost or reordered.
  const Converted out = Convert(soundwright, input, 1001);
  EXPECT_EQ(out.data, input);
  EXPECT_EQ(soundwright.SetFlushInProcess(), S_FALSE);
}

TEST(Soundwright, WidensSixteenBitsToTwentyFour) {
  CSoundwright soundwright;
  const WAVEFORMATEX in = Pcm(2, 48000, 16), out = Pcm(2, 48000, 24);
  ASSERT_EQ(soundwright.Open(&in, &out), S_OK);
  const int16_t samples[] = {0, 1, -1, 32767, -32768, 1234};
  std::vector<BYTE> input(sizeof samples);
  std::memcpy(input.data(), samples, sizeof samples);
  const Converted converted = Convert(soundwright, input, input.size());
  ASSERT_EQ(converted.data.size(), 3 * std::size(samples));
  for (size_t i = 0; i < std::size(samples); ++i) {
    int32_t value = converted.data[i * 3] | converted.data[i * 3 + 1] << 8 | converted.data[i * 3 + 2] << 16;
    if (value & 0x800000) value -= 0x1000000;
    EXPECT_EQ(value, samples[i] * 256) << i;
  }
}

TEST(Soundwright, RefusesWhatItCannotTake) {
  CSoundwright soundwright;
  BYTE buffer[16] = {};
  EXPECT_EQ(soundwright.PutSample(buffer, sizeof buffer, 0), E_UNEXPECTED);
  const WAVEFORMATEX good = Pcm(2, 48000, 16);
  WAVEFORMATEX extensible = good;
  extensible.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  WAVEFORMATEX noChannels = good;
  noChannels.nChannels = 0;
  const WAVEFORMATEX twelveBits = Pcm(2, 48000, 12);
  EXPECT_EQ(soundwright.Open(nullptr, &good), E_POINTER);
  EXPECT_EQ(soundwright.Open(&extensible, &good), E_INVALIDARG);
  EXPECT_EQ(soundwright.Open(&good, &noChannels), E_INVALIDARG);
  EXPECT_EQ(soundwright.Open(&twelveBits, &good), E_INVALIDARG);
  EXPECT_EQ(soundwright.SetFilter(nullptr), E_POINTER);
}

}  // namespace

// Movies of every codec family the writer stores, from frames ffmpeg made, written by the writer thread as the
// writer drives it; ffprobe and ffmpeg read them back. Also long movies whose audio must not drift.
#include "FCPCodecNumbers.h"
#include "ReelscribeThread.h"
#include "WriterThreadHarness.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>

using namespace writertest;
using zarn::test::CTempFolder;
using zarn::test::FfmpegVideo;

namespace {

// Each choice sets three writer parameters. Pcm16Mono gives 16-bit 'twos' with one channel per
// track, so two mono tracks. Pcm24Stereo gives 24-bit 'in24' as one stereo track. Aac gives 'mp4a'
// at 16 bits with one channel per track.
enum class Audio { Pcm16Mono, Pcm24Stereo, Aac };

// How a sample of the codec is framed around the frame.
enum class Framing { AsIs, Imx, ProRes };

// One row per instance of the parameterized test. The fields up to audio configure the writer and
// build its input; the fields after them are what ffprobe, the packet positions and the stored
// bytes must show.
struct CodecCase {
  const char* name;
  // Ignored when rgb is set, because RgbFrames builds the input instead of MakeFfmpegFrames.
  FfmpegVideo kind;
  bool rgb;                 // uncompressed frames for the MPEG-4 codec, from ffmpeg's raw BGR output
  // codec, videoBitRate and compressionId are copied into ReelscribeThreadParams unchanged.
  LONG codec;
  LONG videoBitRate;
  DWORD compressionId;
  double rate;
  // Also the count the test expects in outcome.videoSamples, nb_frames, the packet list and the
  // decoded pictures.
  int frames;
  Audio audio;
  // What the movie must say.
  const char* tag;
  const char* compressorName;
  const char* timeBase;
  // Every packet that opens a chunk must start at a multiple of this, and the earliest media byte
  // must sit exactly at it.
  int64_t alignment;
  Framing framing;
  int64_t sampleSize;       // IMX and ProRes: the fixed size of every sample
  const char* timecode;     // the label start 01:00:00:00 as ffprobe shows it
};

// Packs four characters first-to-high, so Fourcc("apcn") is 0x6170636E, the same order the 'apcn'
// tag string reads in.
constexpr DWORD Fourcc(const char (&code)[5]) {
  return static_cast<DWORD>(code[0]) << 24 | static_cast<DWORD>(code[1]) << 16 | static_cast<DWORD>(code[2]) << 8 |
         static_cast<DWORD>(code[3]);
}

const CodecCase kCases[] = {
    {"IMX30 NTSC", FfmpegVideo::Imx30Ntsc, false, FCPCodecIMX, 30000000, 0, 29.97, 10, Audio::Pcm16Mono, "mx3n",
     "IMX30 NTSC", "1/2997", 512, Framing::Imx, 125440, "01:00:00;00"},
    {"IMX50 PAL", FfmpegVideo::Imx50Pal, false, FCPCodecIMX, 50000000, 0, 25.0, 10, Audio::Pcm24Stereo, "mx5p",
     "IMX50 PAL", "1/2500", 512, Framing::Imx, 250368, "01:00:00:00"},
    {"DV25 NTSC", FfmpegVideo::Dv25Ntsc, false, FCPCodecDV, 25000000, 0, 29.97, 20, Audio::Pcm16Mono, "dvc ",
     "DVCPRO25 NTSC", "1/2997", 512, Framing::AsIs, 0, "01:00:00;00"},
    {"DV25 PAL", FfmpegVideo::Dv25Pal, false, FCPCodecDV, 25000000, 0, 25.0, 10, Audio::Pcm16Mono, "dvcp",
     "DV25 PAL", "1/2500", 512, Framing::AsIs, 0, "01:00:00:00"},
    {"DV50 NTSC", FfmpegVideo::Dv50Ntsc, false, FCPCodecDV, 50000000, 0, 29.97, 10, Audio::Aac, "dv5n",
     "DVCPRO50 NTSC", "1/2997", 512, Framing::AsIs, 0, "01:00:00;00"},
    {"DVCPRO HD 1080i60", FfmpegVideo::Dv100_1080i60, false, FCPCodecDVCPROHD, 100000000, 0, 29.97, 10,
     Audio::Pcm16Mono, "dvh6", "DVCPRO100 1080i60", "1/2997", 4096, Framing::AsIs, 0, "01:00:00;00"},
    {"DVCPRO HD 720p60", FfmpegVideo::Dv100_720p60, false, FCPCodecDVCPROHD, 100000000, 0, 59.94, 10,
     Audio::Pcm16Mono, "dvhp", "DVCPRO100 720p60", "1/5994", 4096, Framing::AsIs, 0, "01:00:00;00"},
    {"DVCPRO HD 720p50", FfmpegVideo::Dv100_720p50, false, FCPCodecDVCPROHD, 100000000, 0, 50.0, 10,
     Audio::Pcm24Stereo, "dvhq", "DVCPRO100 720p50", "1/5000", 4096, Framing::AsIs, 0, "01:00:00:00"},
    {"HDV 1080i60", FfmpegVideo::Hdv1080i60, false, FCPCodecHDV, 25000000, 0, 29.97, 30, Audio::Pcm16Mono, "hdv2",
     "HDV 1080i60", "1/2997", 4096, Framing::AsIs, 0, "01:00:00;00"},
    {"HDV 720p30", FfmpegVideo::Hdv720p30, false, FCPCodecHDV, 19000000, 0, 29.97, 15, Audio::Pcm16Mono, "hdv1",
     "HDV 720p30", "1/2997", 4096, Framing::AsIs, 0, "01:00:00;00"},
    {"XDCAM 1080i50", FfmpegVideo::Hdv1080i50, false, FCPCodecXDCAM, 25000000, 0, 25.0, 15, Audio::Aac, "xdv3",
     "XDCAM 1080i50", "1/2500", 4096, Framing::AsIs, 0, "01:00:00:00"},
    {"DNxHD", FfmpegVideo::DnxHd1080, false, FCPCodecDNxHD, 0, 1238, 29.97, 5, Audio::Pcm16Mono, "AVdn", "DNxHD",
     "1/2997", 4096, Framing::AsIs, 0, "01:00:00;00"},
    {"ProRes 422", FfmpegVideo::ProRes422Sd, false, FCPCodecProRes, 0, Fourcc("apcn"), 29.97, 10, Audio::Pcm16Mono,
     "apcn", "Apple ProRes", "1/2997", 512, Framing::ProRes, 196608, "01:00:00;00"},
    {"MPEG-4", FfmpegVideo::ProRes422Small, true, FCPCodecMPEG4, 0, 0, 25.0, 10, Audio::Aac, "mp4v", nullptr,
     "1/2500", 4096, Framing::AsIs, 0, "01:00:00:00"},
};

// Samples of 48 kHz audio per video frame, by rate, as a player expects them: the five-frame NTSC pattern.
std::vector<size_t> Cadence(double rate, int frames) {
  // Chosen by rate within 0.01. The 29.97 pattern sums to 8008 per five frames and the 59.94 one
  // to 4004. Any other rate gets one truncated value: 48000 / 25 gives 1920 and 48000 / 50 gives
  // 960.
  std::vector<size_t> pattern;
  if (std::fabs(rate - 29.97) < 0.01)
    pattern = {1602, 1601, 1602, 1601, 1602};
  else if (std::fabs(rate - 59.94) < 0.01)
    pattern = {801, 800, 801, 801, 801};
  else
    pattern = {static_cast<size_t>(48000 / rate)};
  std::vector<size_t> cadence;
  // Repeats the pattern from frame 0. Seven frames at 29.97 give 1602, 1601, 1602, 1601, 1602,
  // 1602, 1601.
  for (int i = 0; i < frames; ++i) cadence.push_back(pattern[static_cast<size_t>(i) % pattern.size()]);
  return cadence;
}

// The IMX sample of a frame, built from the KLV rules: a picture item, then a fill item up to the sample size.
Bytes ImxSample(const Bytes& frame, size_t sampleSize) {
  // Appends a 16-byte key, then a four-byte length: 0x83 and the length in three big-endian bytes.
  // Each header is therefore 20 bytes, and a length must fit in 24 bits.
  const auto header = [](Bytes& out, std::initializer_list<uint8_t> key, size_t length) {
    out.insert(out.end(), key);
    out.insert(out.end(), {0x83, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)});
  };
  Bytes sample;
  header(sample, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00},
         frame.size());
  sample.insert(sample.end(), frame.begin(), frame.end());
  // The two headers take 40 bytes, so the picture item plus the fill item come to exactly
  // sampleSize. The frame must be no larger than sampleSize − 40.
  const size_t fill = sampleSize - frame.size() - 40;
  header(sample, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00},
         fill);
  // Zero-fills the fill item's value up to sampleSize.
  sample.resize(sampleSize, 0);
  return sample;
}

// A file that cannot be opened yields empty Bytes, which the size assertions then catch.
Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// ffmpeg's test picture as the video pin hands it to the MPEG-4 codec: BGR, rows bottom-up.
std::vector<Bytes> RgbFrames(const std::string& folder, int width, int height, int count) {
  const std::string path = folder + "/rgb.raw";
  // vflip turns the rows bottom-up and bgr24 gives the byte order, matching what the video pin
  // hands the MPEG-4 codec.
  zarn::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                             std::to_string(height) + ":rate=25 -frames:v " + std::to_string(count) +
                             " -vf vflip -pix_fmt bgr24 -f rawvideo '" + path + "'",
                         true);
  const Bytes all = ReadFile(path);
  // At 320 x 240 one frame is 230,400 bytes.
  const size_t frameBytes = static_cast<size_t>(width * height * 3);
  std::vector<Bytes> frames;
  for (size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
    frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
  return frames;
}

// Drop-frame labels use the ';' separator, which matches the timecode column of kCases. The second
// Convert turns the parsed fields into the frame count at this rate.
TimecodeRecord LabelStart(double rate, LONG dropFrame) {
  TimecodeRecord record;
  const std::u16string text = dropFrame ? u"01:00:00;00" : u"01:00:00:00";
  TimecodeConverter::Convert(&record, TimecodeInputText, rate, dropFrame, text.c_str());
  TimecodeConverter::Convert(&record, TimecodeInputFields, rate, dropFrame, &record);
  return record;
}

// Packet i continues the chunk of packet i − 1 when it starts exactly where that packet ends.
// Packet 0 never counts as contiguous, so it always opens a chunk.
bool Contiguous(const std::vector<Packet>& packets, size_t i) {
  return i > 0 && packets[i].pos == packets[i - 1].pos + packets[i - 1].size;
}

class ReelscribeCodecsTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  // Each test instance writes into its own temporary folder.
  CTempFolder m_folder{"zarn-writer-codecs"};
};

TEST_P(ReelscribeCodecsTest, TheMovieHoldsTheFramesTheAudioAndTheTimecodeAsWritten) {
  const CodecCase& c = GetParam();
  const std::string path = (m_folder.Path() / "movie.mov").string();

  ReelscribeThreadParams params;
  params.codecNumber = c.codec;
  params.frameRate = c.rate;
  params.videoBitRate = c.videoBitRate;
  params.compressionId = c.compressionId;
  params.channels = 2;
  params.channelsPerTrack = c.audio == Audio::Pcm24Stereo ? 2 : 1;
  params.bitsPerSample = c.audio == Audio::Pcm24Stereo ? 24 : 16;
  params.audioFourcc = c.audio == Audio::Aac ? kFourccMp4a : c.audio == Audio::Pcm24Stereo ? kFourccIn24 : kFourccTwos;
  params.mpeg4CodecType = kFourccMp4v;

  WriterInput input;
  if (c.rgb) {
    params.width = 320;
    params.height = 240;
    // Uncompressed frames have a fixed 320 x 240 size; for the other cases the size comes from the
    // track ffmpeg made.
    input.frames = RgbFrames(m_folder.Path().string(), 320, 240, c.frames);
  } else {
    const zarn::test::FfmpegFrames made = zarn::test::MakeFfmpegFrames(c.kind, c.frames, m_folder.Path());
    params.width = static_cast<LONG>(made.track.width);
    params.height = static_cast<LONG>(made.track.height);
    input.frames = made.frames;
  }
  ASSERT_EQ(input.frames.size(), static_cast<size_t>(c.frames));
  const std::vector<size_t> cadence = Cadence(c.rate, c.frames);
  // Total 48 kHz sample frames for the whole movie. IMX30 NTSC with 10 frames gives 2 × 8008 =
  // 16016.
  const size_t sampleFrames = std::accumulate(cadence.begin(), cadence.end(), size_t{0});
  const int bytesPerSample = params.bitsPerSample / 8;
  input.pcm = PcmPattern(sampleFrames, 2, bytesPerSample, 17);

  // Drop frame at 29.97 and 59.94 only, which is exactly the set of rows whose expected timecode
  // uses ';'.
  const LONG drop = std::fabs(c.rate - 29.97) < 0.01 || std::fabs(c.rate - 59.94) < 0.01 ? 1 : 0;
  const WriterOutcome outcome = RunWriter(params, path, input, [&](CReelscribeThread& thread) {
    // As the thread test passes them, the second and third arguments are "visible" and "Final Cut
    // Pro compatible".
    thread.SetTimecodeOptions(TRUE, TRUE, TRUE);
    thread.SetLabelStartTimecode(LabelStart(c.rate, drop));
  });
  ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
  EXPECT_EQ(outcome.videoSamples, c.frames);

  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.video.size(), 1u);
  const ProbedStream& video = movie.video[0];
  EXPECT_EQ(video["codec_tag_string"], c.tag);
  EXPECT_EQ(video["time_base"], c.timeBase);
  EXPECT_EQ(video["tags.encoder"], c.compressorName ? c.compressorName : video["tags.encoder"]);
  EXPECT_EQ(video["tags.timecode"], c.timecode);
  EXPECT_EQ(video["nb_frames"], std::to_string(c.frames));
  ASSERT_EQ(movie.data.size(), 1u);
  // The single data stream must be the timecode track.
  EXPECT_EQ(movie.data[0]["codec_tag_string"], "tmcd");

  // Every part of a chunk starts at a multiple of the alignment, the first right after the file header.
  int64_t first = INT64_MAX;
  // Checks alignment only on packets that open a chunk, and keeps the smallest position over video
  // and audio in first.
  const auto checkAlignment = [&](const std::vector<Packet>& packets, const char* what) {
    for (size_t i = 0; i < packets.size(); ++i) {
      first = std::min(first, packets[i].pos);
      if (!Contiguous(packets, i)) {
        EXPECT_EQ(packets[i].pos % c.alignment, 0) << what << " packet " << i;
      }
    }
  };
  checkAlignment(video.packets, "video");
  for (const ProbedStream& track : movie.audio) checkAlignment(track.packets, "audio");
  // For DV the media begins at byte 512, for the HD codecs at byte 4096.
  EXPECT_EQ(first, c.alignment);

  // Compressed frames reach the file unchanged, in their framing.
  const Bytes file = ReadFile(path);
  ASSERT_EQ(video.packets.size(), static_cast<size_t>(c.frames));
  // Skipped for the MPEG-4 case, whose stored samples are the codec's compressed output rather
  // than the raw input.
  for (size_t i = 0; i < video.packets.size() && !c.rgb; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Packet& p = video.packets[i];
    ASSERT_LE(static_cast<size_t>(p.pos + p.size), file.size());
    const Bytes stored(file.begin() + p.pos, file.begin() + p.pos + p.size);
    const Bytes& frame = input.frames[i];
    switch (c.framing) {
      case Framing::AsIs:
        EXPECT_TRUE(stored == frame);
        break;
      case Framing::Imx:
        EXPECT_TRUE(stored == ImxSample(frame, static_cast<size_t>(c.sampleSize)));
        break;
      case Framing::ProRes:
        EXPECT_EQ(p.size, c.sampleSize);
        // ProRes stores the frame at the start of a 196,608-byte sample.
        EXPECT_TRUE(Bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(frame.size())) == frame);
        // The rest of the sample is zeros.
        EXPECT_TRUE(std::all_of(stored.begin() + static_cast<std::ptrdiff_t>(frame.size()), stored.end(),
                                [](uint8_t b) { return b == 0; }));
        break;
    }
  }

  // Every picture is shown once, one frame after the other, whatever order the frames are stored in.
  std::vector<int64_t> shown;
  for (const Packet& p : video.packets) shown.push_back(p.pts);
  std::sort(shown.begin(), shown.end());
  // Sorted presentation times must step by one frame duration. At 29.97 with time base 1/2997 that
  // step is 100.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], video.packets[0].duration) << i;

  // ffmpeg decodes every picture of the movie; long-GOP pictures come out as from the elementary stream.
  const auto decode = [](const std::string& input) {
    // Stream 0's framemd5 lines begin with "0,", and the hash is their last space-separated field.
    std::istringstream text(
        zarn::test::RunCommand("ffmpeg -nostdin -v error " + input + " -map 0:v -f framemd5 -", true).output);
    std::vector<std::string> hashes;
    for (std::string line; std::getline(text, line);)
      if (line.rfind("0,", 0) == 0) hashes.push_back(line.substr(line.find_last_of(' ') + 1));
    return hashes;
  };
  const std::vector<std::string> pictures = decode("-i '" + path + "'");
  EXPECT_EQ(pictures.size(), static_cast<size_t>(c.frames));
  // Long-GOP codecs: the input frames, concatenated, form an MPEG-2 elementary stream. Decoding it
  // must give the same hashes in the same order as decoding the movie.
  if (c.codec == FCPCodecHDV || c.codec == FCPCodecXDCAM) {
    const std::string elementary = (m_folder.Path() / "frames.m2v").string();
    std::ofstream out(elementary, std::ios::binary);
    for (const Bytes& frame : input.frames)
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    out.close();
    EXPECT_EQ(pictures, decode("-f mpegvideo -i '" + elementary + "'"));
  }

  // Pcm24Stereo puts both channels in one track; the other cases give two mono tracks.
  const size_t tracks = c.audio == Audio::Pcm24Stereo ? 1 : 2;
  ASSERT_EQ(movie.audio.size(), tracks);
  for (const ProbedStream& track : movie.audio) {
    EXPECT_EQ(track["sample_rate"], "48000");
    EXPECT_EQ(track["channel_layout"], tracks == 1 ? "stereo" : "mono");
    EXPECT_EQ(track["codec_name"], c.audio == Audio::Aac ? "aac" : tracks == 1 ? "pcm_s24le" : "pcm_s16le");
  }
  if (c.audio == Audio::Aac) return;   // lossy: the thread test checks its tones

  // The PCM of each track is its channels of the input, and each chunk carries its frames' cadence of it.
  const ExtractedMovie extracted = ExtractMovie(path, false, tracks, bytesPerSample == 3 ? "s24le" : "s16le");
  for (size_t t = 0; t < tracks; ++t) {
    SCOPED_TRACE("track " + std::to_string(t));
    // A stereo track holds the input as it was interleaved; mono track t holds channel t alone.
    const Bytes expected = tracks == 1 ? input.pcm : Channel(input.pcm, 2, bytesPerSample, static_cast<int>(t));
    EXPECT_TRUE(extracted.audio[t] == expected);
    // Bytes per sample frame in one track: 6 for 24-bit stereo, 2 for 16-bit mono.
    const int64_t trackFrameBytes = static_cast<int64_t>(bytesPerSample) * (tracks == 1 ? 2 : 1);
    int64_t chunkEnd = 0;
    size_t frame = 0;
    // i opens a chunk and end is one past its last frame. The audio lying between the previous
    // video chunk and this one must hold exactly the cadence of this chunk's frames. For example,
    // frames 0–4 at 29.97 with 16-bit mono need 8008 × 2 = 16016 bytes.
    for (size_t i = 0; i < video.packets.size(); ++i) {
      if (Contiguous(video.packets, i)) continue;
      size_t end = i + 1;
      while (end < video.packets.size() && Contiguous(video.packets, end)) ++end;
      const size_t samples = std::accumulate(cadence.begin() + static_cast<std::ptrdiff_t>(frame),
                                             cadence.begin() + static_cast<std::ptrdiff_t>(end), size_t{0});
      EXPECT_EQ(BytesBetween(movie.audio[t].packets, chunkEnd, video.packets[i].pos),
                static_cast<int64_t>(samples) * trackFrameBytes)
          << "the chunk of frames " << frame << " to " << end - 1;
      frame = end;
      // The next gap starts where this chunk's last frame ends; for the first chunk the gap starts
      // at byte 0.
      chunkEnd = video.packets[end - 1].pos + video.packets[end - 1].size;
    }
  }
}

// Test names may hold only letters, digits and underscores, so "DVCPRO HD 1080i60" becomes
// "DVCPRO_HD_1080i60" and "MPEG-4" becomes "MPEG_4".
INSTANTIATE_TEST_SUITE_P(Codecs, ReelscribeCodecsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

// Ten minutes of small frames with the audio a source of the exact NTSC rate delivers: the movie's audio and
// video last the same within one AAC packet, so the tracks stay in sync to the end.
TEST(ReelscribeLongMovieTest, TenMinutesOfAudioAndVideoLastTheSame) {
  struct Case {
    const char* name;
    // The rate given to the writer differs slightly from the exact source rate below; that
    // difference is the drift the test measures over ten minutes.
    double rate;          // as the codec table gives it
    int64_t rateNumerator;   // the source's exact rate
    int64_t rateDenominator;
    Audio audio;
  } const cases[] = {
      {"29.97 with AAC", 29.97, 30000, 1001, Audio::Aac},
      {"23.976 with PCM", 23.976, 24000, 1001, Audio::Pcm16Mono},
  };
  CTempFolder folder("zarn-writer-long");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder / "long.mov").string();
    // Integer division truncates. At 30000/1001 this gives 17982 frames; at 24000/1001 it gives
    // 14385.
    const int64_t frames = 600 * c.rateNumerator / c.rateDenominator;
    // The source's exact audio for those frames. 17982 × 1001 × 48000 / 30000 = 28,799,971 and
    // 14385 × 2002 = 28,798,770.
    const auto sampleFrames = static_cast<size_t>(frames * c.rateDenominator * 48000 / c.rateNumerator);
    WriterInput input;
    // Small 64-byte frames, each with a distinct seed.
    for (int64_t i = 0; i < frames; ++i) input.frames.push_back(Pattern(64, static_cast<uint32_t>(i)));
    input.pcm = PcmPattern(sampleFrames, 1, 2, 5);
    input.audioPushBytes = 1 << 16;
    ReelscribeThreadParams params;
    params.codecNumber = FCPCodecDNxHD;
    params.frameRate = c.rate;
    params.width = 1920;
    params.height = 1080;
    params.channels = 1;
    params.audioFourcc = c.audio == Audio::Aac ? kFourccMp4a : kFourccTwos;
    const WriterOutcome outcome = RunWriter(params, path, input);
    ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
    EXPECT_EQ(outcome.videoSamples, frames);

    const ProbedMovie movie = ProbeMovie(path, false);
    ASSERT_EQ(movie.video.size(), 1u);
    ASSERT_EQ(movie.audio.size(), 1u);
    // Both in 48 kHz samples: the video's duration in its time base "1/scale".
    const std::string timeBase = movie.video[0]["time_base"];
    ASSERT_EQ(timeBase.rfind("1/", 0), 0u);
    // Converts the video duration into 48 kHz samples. For example, 1,798,200 ticks at 1/2997 give
    // 28,800,000, which is 29 samples above 28,799,971 and well inside the 2400-sample tolerance.
    const int64_t video = std::stoll(movie.video[0]["duration_ts"]) * 48000 / std::stoll(timeBase.substr(2));
    // The audio duration is taken as already counted in 48 kHz samples.
    const int64_t audio = std::stoll(movie.audio[0]["duration_ts"]);
    EXPECT_NEAR(static_cast<double>(video), static_cast<double>(sampleFrames), 48000 * 0.05);
    // A difference of at most 1024 samples, the length of one AAC packet.
    EXPECT_LE(std::abs(audio - video), 1024) << "video " << video << " samples, audio " << audio << " samples";
  }
}

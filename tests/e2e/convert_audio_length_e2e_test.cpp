// `zarn convert`'s audio lasts as long as the source's, at the source's rate and after a frame-rate change: ffmpeg
// decodes every PCM sample and an AAC track covers every source sample, and the edit lists, read here from the
// file's atoms, cover their media in the movie's time scale.
#include "convert_e2e_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace converttest {
namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

struct Edit {
  int64_t duration = 0;     // movie time scale
  int64_t mediaTime = -1;   // media time scale; -1 for an empty edit
};

// A track as its atoms say: the handler's type, the media's time scale and duration, and its edits.
struct TrackAtoms {
  std::string handler;
  uint32_t timeScale = 0;
  uint64_t duration = 0;
  std::vector<Edit> edits;
};

struct MovieAtoms {
  uint32_t timeScale = 0;
  std::vector<TrackAtoms> tracks;
};

// Reads 'mvhd', 'mdhd', 'hdlr' and 'elst' (versions 0 and 1) from the file's 'moov', walking only the containers
// that lead to them; a box that does not fit its parent ends the walk of that parent.
void WalkAtoms(const Bytes& file, size_t at, size_t end, MovieAtoms* movie) {
  while (end - at >= 8) {
    uint64_t size = Be32(&file[at]);
    size_t header = 8;
    if (size == 1 && end - at >= 16) {
      size = Be64(&file[at + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const size_t payload = at + header, next = at + static_cast<size_t>(size);
    const size_t length = next - payload;
    if (type == "moov" || type == "edts" || type == "mdia") {
      WalkAtoms(file, payload, next, movie);
    } else if (type == "trak") {
      movie->tracks.emplace_back();
      WalkAtoms(file, payload, next, movie);
    } else if (type == "mvhd" && length >= 32) {
      movie->timeScale = Be32(&file[payload + (file[payload] == 1 ? 20 : 12)]);
    } else if (type == "mdhd" && length >= (file[payload] == 1 ? 36u : 24u) && !movie->tracks.empty()) {
      TrackAtoms& track = movie->tracks.back();
      const bool wide = file[payload] == 1;
      track.timeScale = Be32(&file[payload + (wide ? 20 : 12)]);
      track.duration = wide ? Be64(&file[payload + 24]) : Be32(&file[payload + 16]);
    } else if (type == "hdlr" && length >= 12 && !movie->tracks.empty()) {
      movie->tracks.back().handler.assign(reinterpret_cast<const char*>(&file[payload + 8]), 4);
    } else if (type == "elst" && length >= 8 && !movie->tracks.empty()) {
      const bool wide = file[payload] == 1;
      const size_t entry = wide ? 20 : 12;
      const uint32_t count = Be32(&file[payload + 4]);
      for (uint32_t i = 0; i < count && 8 + (i + 1) * entry <= length; ++i) {
        const uint8_t* e = &file[payload + 8 + i * entry];
        Edit edit;
        edit.duration = static_cast<int64_t>(wide ? Be64(e) : Be32(e));
        edit.mediaTime = wide ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
        movie->tracks.back().edits.push_back(edit);
      }
    }
    at = next;
  }
}

MovieAtoms ReadMovieAtoms(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MovieAtoms movie;
  WalkAtoms(file, 0, file.size(), &movie);
  return movie;
}

// The shortest whole number of movie units that lasts at least the media units.
int64_t UnitsCovering(int64_t mediaUnits, int64_t movieScale, int64_t mediaScale) {
  return (mediaUnits * movieScale + mediaScale - 1) / mediaScale;
}

struct AudioLengthCase {
  const char* name;
  FfmpegVideo kind;
  int frames;
  const char* options;
};

void PrintTo(const AudioLengthCase& c, std::ostream* os) { *os << c.name; }

class ConvertAudioLengthTest : public ConvertTest,
                               public ::testing::WithParamInterface<std::tuple<AudioLengthCase, const char*>> {};

TEST_P(ConvertAudioLengthTest, AudioLastsAsLongAsTheSourcesAndItsEditCoversEverySample) {
  const AudioLengthCase& c = std::get<0>(GetParam());
  const std::string audio = std::get<1>(GetParam());
  const bool aac = audio == "aac";
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClip(c.kind, c.frames, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
  const int64_t sourceSamples = static_cast<int64_t>(clip.pcm.size() / (kChannels * 2));
  const std::string movie = Out("movie.mov");
  const CommandRun run =
      Convert("'" + clip.path.string() + "' --out '" + movie + "' " + c.options + " --audio " + audio);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // ffprobe: each track lasts the source's audio; an AAC track at most one packet longer.
  const ProbedMovie probed = ProbeMovie(movie, false);
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const double sourceSeconds = static_cast<double>(sourceSamples) / 48000.0;
  for (const writertest::ProbedStream& stream : probed.audio) {
    const double seconds = std::atof(stream["duration"].c_str());
    EXPECT_GE(seconds, sourceSeconds - 0.5 / 48000.0);
    EXPECT_LE(seconds, sourceSeconds + (aac ? 1024.0 : 0.5) / 48000.0);
  }

  // ffmpeg decodes every sample: PCM as the source has it, AAC at least as many, within one packet.
  const writertest::ExtractedMovie decoded = writertest::ExtractMovie(movie, false, kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const Bytes& pcm = decoded.audio[static_cast<size_t>(ch)];
    const int64_t samples = static_cast<int64_t>(pcm.size() / 2);
    if (aac) {
      EXPECT_GE(samples, sourceSamples);
      EXPECT_LE(samples, sourceSamples + 1024);
    } else {
      EXPECT_EQ(samples, sourceSamples);
      EXPECT_TRUE(pcm == writertest::Channel(clip.pcm, kChannels, 2, ch));
    }
  }

  // The edits: each covers its media's samples (after the AAC priming, the source's) and is no longer than that
  // by a whole movie unit.
  const MovieAtoms atoms = ReadMovieAtoms(movie);
  ASSERT_GT(atoms.timeScale, 0u);
  size_t soundTracks = 0, videoTracks = 0;
  for (const TrackAtoms& track : atoms.tracks) {
    SCOPED_TRACE("track " + track.handler);
    ASSERT_EQ(track.edits.size(), 1u);
    ASSERT_GT(track.timeScale, 0u);
    const Edit& edit = track.edits[0];
    const int64_t mediaDuration = static_cast<int64_t>(track.duration);
    if (track.handler == "soun") {
      ++soundTracks;
      const int64_t covered = aac ? sourceSamples : mediaDuration;
      if (aac) {
        EXPECT_GT(edit.mediaTime, 0);   // the encoder's priming is left out
        EXPECT_GE(mediaDuration, edit.mediaTime + sourceSamples);
      } else {
        EXPECT_EQ(edit.mediaTime, 0);
        EXPECT_EQ(mediaDuration, sourceSamples);
      }
      EXPECT_EQ(edit.duration, UnitsCovering(covered, atoms.timeScale, track.timeScale));
    } else {
      // Video and timecode count in the movie's own scale: their edits are their media's duration.
      EXPECT_EQ(track.timeScale, atoms.timeScale);
      EXPECT_EQ(edit.mediaTime, 0);
      EXPECT_EQ(edit.duration, mediaDuration);
      if (track.handler == "vide") ++videoTracks;
    }
  }
  EXPECT_EQ(soundTracks, static_cast<size_t>(kChannels));
  EXPECT_EQ(videoTracks, 1u);
}

// 13 frames: a rate change leaves a part of a frame of the source's audio beyond the movie's last whole frame.
INSTANTIATE_TEST_SUITE_P(
    Rates, ConvertAudioLengthTest,
    ::testing::Combine(
        ::testing::Values(
            AudioLengthCase{"From5994To2997", FfmpegVideo::Dv100_720p60, 13,
                            "--codec DNxHD --profile 'HD 720p 29.97 (1280 x 720)'"},
            AudioLengthCase{"From2997To25", FfmpegVideo::Dv100_1080i60, 13, "--codec IMX --profile 'PAL (720 x 608)'"},
            AudioLengthCase{"From25To2997", FfmpegVideo::Dv100_1080i50, 13, "--codec DV --profile 'NTSC (720 x 480)'"},
            AudioLengthCase{"At5994", FfmpegVideo::Dv100_720p60, 13, "--codec 'DVCPRO HD Direct Convert'"},
            AudioLengthCase{"At5994FastStart", FfmpegVideo::Dv100_720p60, 13,
                            "--codec 'DVCPRO HD Direct Convert' --fast-start"},
            AudioLengthCase{"At2997", FfmpegVideo::ProRes422Small, 13, "--codec 'Apple ProRes422 Direct Convert'"}),
        ::testing::Values("pcm", "aac")),
    [](const ::testing::TestParamInfo<std::tuple<AudioLengthCase, const char*>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// The first audio track of a movie as GStreamer plays it: 16-bit mono PCM.
Bytes GStreamerAudio(const std::string& movie, bool aac, const std::string& pcmPath) {
  const CommandRun decode = RunCommand("gst-launch-1.0 -q filesrc location='" + movie +
                                       "' ! qtdemux name=demux demux.audio_0 ! queue ! " +
                                       (aac ? "avdec_aac ! " : "") +
                                       "audioconvert ! audio/x-raw,format=S16LE,channels=1 ! filesink location='" +
                                       pcmPath + "'");
  EXPECT_EQ(decode.exitCode, 0) << decode.output;
  std::ifstream file(pcmPath, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// GStreamer follows the edit list to its end after a rate change: it plays every sample of a PCM track, and as
// many of an AAC track as of ffmpeg's own AAC movie of the same samples (GStreamer 1.22 leaves out the last packet
// of both).
TEST_F(ConvertTest, GStreamerPlaysEverySourceSampleAfterARateChange) {
  if (!HaveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClip(FfmpegVideo::Dv100_1080i50, 13, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
  const Bytes source = writertest::Channel(clip.pcm, kChannels, 2, 0);
  for (const std::string audio : {"pcm", "aac"}) {
    SCOPED_TRACE(audio);
    const std::string movie = Out("gstreamer-" + audio + ".mov");
    const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie +
                                   "' --codec DV --profile 'NTSC (720 x 480)' --audio " + audio);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Bytes pcm = GStreamerAudio(movie, audio == "aac", Out("gstreamer-" + audio + ".raw"));
    if (audio == "pcm") {
      EXPECT_EQ(pcm.size(), source.size());
      EXPECT_TRUE(pcm == source);
      continue;
    }
    const std::string raw = Out("source.raw"), reference = Out("reference.mov");
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(source.data()),
                                               static_cast<std::streamsize>(source.size()));
    const CommandRun encode = RunCommand("ffmpeg -nostdin -v error -y -f s16le -ar 48000 -ac 1 -i '" + raw +
                                         "' -c:a aac -f mov '" + reference + "'");
    ASSERT_EQ(encode.exitCode, 0) << encode.output;
    const Bytes referencePcm = GStreamerAudio(reference, true, Out("reference.raw"));
    ASSERT_FALSE(referencePcm.empty());
    EXPECT_GE(pcm.size(), referencePcm.size());
    EXPECT_LE(pcm.size() / 2, source.size() / 2 + 1024);
  }
}

}  // namespace
}  // namespace converttest

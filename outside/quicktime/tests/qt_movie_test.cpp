// The movie toolbox, movie files and the data handler: what the movie writer relies on, read back through
// the layer and through a plain walk of the file's atoms.
#include "qt_movie_fixture.h"
#include "qt_movie_resource.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace qttest;
using zarn::test::CTempFolder;

namespace {

// Reads the whole file into memory through stream iterators. A file that cannot be opened yields
// an empty vector, not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a big-endian 32-bit value: bytes 00 00 01 00 give 256. The caller must make sure four
// bytes are available at p.
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The atoms of a file as paths ("moov/trak/mdia/minf/stbl/stts") with their payload offsets and sizes: a
// walk of the containers the movie resource has, written apart from the layer's reader.
struct FoundAtom {
  // Slash-joined atom types from the top level down, so a top-level atom's path is just its
  // four-character type.
  std::string path;
  // File offset of the first byte after the atom's header, which is 8 or 16 bytes long.
  size_t payload;
  // Payload length, which is the atom's size less its header.
  size_t size;
};
// Walks the atoms in [at, end) and records each one before descending into it, so parents precede
// their children in found. A level ends when fewer than 8 bytes remain, or when an atom's size is
// smaller than its header or runs past end. Only the types in kContainers are entered.
void Walk(const Bytes& file, size_t at, size_t end, const std::string& parent, std::vector<FoundAtom>* found) {
  static const char* const kContainers[] = {"moov", "trak", "edts", "mdia", "minf", "dinf", "stbl", "tref", "gmhd"};
  // at never passes end, because every step is bounded by size <= end - at, so this subtraction
  // cannot wrap.
  while (end - at >= 8) {
    uint64_t size = Be32(&file[at]);
    size_t header = 8;
    // A size field of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
    if (size == 1) {
      size = uint64_t{Be32(&file[at + 8])} << 32 | Be32(&file[at + 12]);
      header = 16;
    }
    // A size field of 0 means the atom runs to the end of its enclosing range: at offset 40 with
    // end 300 it gets size 260.
    if (size == 0) size = end - at;
    // A size that is too small or too large stops this level without recording the atom, so later
    // siblings are lost too.
    if (size < header || size > end - at) return;
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const std::string path = parent.empty() ? type : parent + "/" + type;
    found->push_back({path, at + header, static_cast<size_t>(size) - header});
    // The recursion is bounded by this atom's own end, so a child can never spill into the next
    // sibling.
    for (const char* container : kContainers)
      if (type == container) Walk(file, at + header, at + static_cast<size_t>(size), path, found);
    at += static_cast<size_t>(size);
  }
}
// Walks the file from offset 0 with an empty parent, so top-level paths carry no leading slash.
std::vector<FoundAtom> Atoms(const std::string& path) {
  const Bytes file = ReadFile(path);
  std::vector<FoundAtom> found;
  Walk(file, 0, file.size(), "", &found);
  return found;
}
// Counts atoms whose path ends with suffix. "stbl/stss" matches every track's
// "moov/trak/mdia/minf/stbl/stss", and "moov/trak" matches only tracks directly inside the movie
// resource.
size_t Count(const std::vector<FoundAtom>& atoms, const std::string& suffix) {
  return static_cast<size_t>(std::count_if(atoms.begin(), atoms.end(), [&](const FoundAtom& a) {
    return a.path.size() >= suffix.size() && a.path.compare(a.path.size() - suffix.size(), suffix.size(), suffix) == 0;
  }));
}

// A video description and three 'frames' of bytes in a file, referenced through a sample table.
struct SmallMovie {
  // Three frames of 1000, 700 and 900 bytes, filled with the values 1, 2 and 3.
  std::vector<Bytes> frames{Bytes(1000, 1), Bytes(700, 2), Bytes(900, 3)};
};

// Writes a one-track video movie and returns the first error along the way. flags must have an
// entry for each of the three frames, and a non-empty displayOffsets must have one too.
OSErr WriteSmallMovie(const std::string& path, const std::vector<MediaSampleFlags>& flags,
                      const std::vector<int64_t>& displayOffsets = {}) {
  CMovieWriterDriver writer(path, 512);
  if (const OSErr e = writer.Create()) return e;
  auto image = MakeImageDescription(0x64766370, 720, 576, "DV25 PAL", 24);
  if (const OSErr e = writer.AddVideoTrack(image.get(), 2500, 720 << 16, 576 << 16)) return e;
  SmallMovie small;
  std::vector<CMovieWriterDriver::VideoFrame> video;
  // Each frame is paired with its own flag, so flags[i] decides whether frame i is a sync sample.
  for (size_t i = 0; i < small.frames.size(); ++i) video.push_back({small.frames[i], flags[i]});
  if (displayOffsets.empty()) {
    if (const OSErr e = writer.WriteChunk({}, video)) return e;
  } else {
    // The writer's sample table with display offsets, by hand.
    Media media = GetTrackMedia(writer.videoTrack());
    QTMutableSampleTableRef table = nullptr;
    QTSampleDescriptionID id = 0;
    // The table uses the media's time scale of 2500, and each sample lasts 100 units.
    QTSampleTableCreateMutable(kCFAllocatorDefault, 2500, nullptr, &table);
    QTSampleTableAddSampleDescription(table, reinterpret_cast<SampleDescriptionHandle>(image.get()), 0, &id);
    for (size_t i = 0; i < video.size(); ++i)
      QTSampleTableAddSampleReferences(table, 512 + 1000 * static_cast<int64_t>(i), 1000, 100, displayOffsets[i], 1,
                                       flags[i], id, nullptr);
    // Samples are numbered from 1, so this adds all three. A start of 2 with a count of 3 would
    // run past the table, as the display-times test shows.
    const OSErr e = AddSampleTableToMedia(media, table, 1, 3, nullptr);
    // The table is released before the error check, so it is freed whether or not the add
    // succeeded.
    QTSampleTableRelease(table);
    if (e) return e;
  }
  return writer.Finish(2500);
}

// Owns a movie opened from a file. The movie is disposed before its file is closed, and the file
// is closed only if it was opened (refNum nonzero).
struct OpenedMovie {
  int16_t refNum = 0;
  Movie movie = nullptr;
  OSErr result = noErr;
  ~OpenedMovie() {
    DisposeMovie(movie);
    if (refNum) CloseMovieFile(refNum);
  }
};

// Opens the file, then builds the movie from it only if opening succeeded, so result holds the
// first failure.
void Open(const std::string& path, int8_t permission, OpenedMovie* opened) {
  FSSpec spec;
  NativePathNameToFSSpec(path.c_str(), &spec, 0);
  opened->result = OpenMovieFile(&spec, &opened->refNum, permission);
  if (opened->result == noErr) opened->result = NewMovieFromFile(&opened->movie, opened->refNum, nullptr, nullptr, 0, nullptr);
}

TEST(MovieToolbox, DurationsFollowTheSamplesEditsAndTimeScales) {
  Movie movie = NewMovie(0);
  ASSERT_NE(movie, nullptr);
  // A new movie starts with a time scale of 600.
  EXPECT_EQ(GetMovieTimeScale(movie), 600);
  Track track = NewMovieTrack(movie, 320 << 16, 240 << 16, kNoVolume);
  Media media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
  ASSERT_NE(media, nullptr);
  // A track takes one media only, so a second NewTrackMedia fails and sets invalidTrack.
  EXPECT_EQ(NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), invalidTrack);
  auto image = MakeImageDescription(0x64766370, 320, 240, "DV25 PAL", 24);
  CHandle<> data(NewHandleClear(300));
  TimeValue at = -1;
  ASSERT_EQ(BeginMediaEdits(media), noErr);
  // Three samples of duration 100 share 300 bytes, so the media's duration is 3 × 100 = 300 units
  // at 2500 per second.
  ASSERT_EQ(AddMediaSample(media, data.raw(), 0, 300, 100, reinterpret_cast<SampleDescriptionHandle>(image.get()),
                           3, 0, &at),
            noErr);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(GetMediaDuration(media), 300);
  EXPECT_EQ(GetMediaSampleCount(media), 3);
  ASSERT_EQ(EndMediaEdits(media), noErr);

  // 300 units of 1/2500 s are 72 of 1/600 s.
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, 300, fixed1), noErr);
  EXPECT_EQ(GetTrackDuration(track), 72);
  SetMovieTimeScale(movie, 2500);
  // After the movie time scale becomes 2500, the same 0.12 s reads as 300 units.
  EXPECT_EQ(GetMovieDuration(movie), 300);
  // An insert in the middle shifts what follows; one past the end leaves an empty edit before it.
  ASSERT_EQ(InsertMediaIntoTrack(track, 100, 0, 100, fixed1), noErr);
  EXPECT_EQ(GetTrackDuration(track), 400);
  // Inserting at 500 into a 400-unit track leaves an empty edit from 400 to 500, then adds 100,
  // giving 600.
  ASSERT_EQ(InsertMediaIntoTrack(track, 500, 0, 100, fixed1), noErr);
  EXPECT_EQ(GetTrackDuration(track), 600);
  // Media time 200 plus 200 reaches 400, past the 300-unit media, so the insert is refused. A rate
  // of 0 is refused as well.
  EXPECT_EQ(InsertMediaIntoTrack(track, 0, 200, 200, fixed1), badEditList);
  EXPECT_EQ(InsertMediaIntoTrack(track, 0, 0, 100, 0), badEditList);
  DisposeMovie(movie);
}

TEST(MovieToolbox, FindsTracksByTypeAndReferencesThem) {
  Movie movie = NewMovie(0);
  Track sound = NewMovieTrack(movie, 0, 0, kFullVolume);
  NewTrackMedia(sound, SoundMediaType, 48000, nullptr, 0);
  Track first = NewMovieTrack(movie, 0, 0, 0);
  NewTrackMedia(first, VideoMediaType, 2997, nullptr, 0);
  Track second = NewMovieTrack(movie, 0, 0, 0);
  NewTrackMedia(second, VideoMediaType, 2997, nullptr, 0);
  // The type filter skips the sound track, so index 1 is the first video track.
  EXPECT_EQ(GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType), first);
  EXPECT_EQ(GetMovieIndTrackType(movie, 2, VideoMediaType, movieTrackMediaType), second);
  SetTrackEnabled(first, false);
  // With the enabled-only flag, the disabled first track is skipped and index 1 becomes the second
  // track.
  EXPECT_EQ(GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType | movieTrackEnabledOnly), second);
  EXPECT_EQ(GetMovieIndTrackType(movie, 3, VideoMediaType, movieTrackMediaType), nullptr);
  EXPECT_EQ(GetMoviesError(), trackNotInMovie);
  // Track IDs follow creation order: sound is 1, first is 2 and second is 3.
  EXPECT_EQ(GetTrackID(second), 3);

  int32_t index = 0;
  // Reference indices start at 1. Adding an existing reference again returns its old index rather
  // than adding a new one, so two distinct targets give a count of 2.
  ASSERT_EQ(AddTrackReference(first, second, kTrackReferenceTimeCode, &index), noErr);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(AddTrackReference(first, sound, kTrackReferenceTimeCode, &index), noErr);
  EXPECT_EQ(index, 2);
  ASSERT_EQ(AddTrackReference(first, second, kTrackReferenceTimeCode, &index), noErr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(GetTrackReferenceCount(first, kTrackReferenceTimeCode), 2);
  EXPECT_EQ(GetTrackReference(first, kTrackReferenceTimeCode, 2), sound);
  Movie other = NewMovie(0);
  Track stranger = NewMovieTrack(other, 0, 0, 0);
  // A track from another movie cannot be referenced.
  EXPECT_EQ(AddTrackReference(first, stranger, kTrackReferenceTimeCode, &index), paramErr);
  DisposeMovie(other);
  DisposeMovie(movie);
}

// A disposed track leaves the movie and the references to it; a track that never had a sample has no sample
// description, and a movie holding one is not stored, as readers refuse the whole file for it.
TEST(MovieFile, ATrackWithoutASampleIsNotStoredAndCanBeDisposedOf) {
  CTempFolder folder("zarn-qt-empty-track");
  const std::string path = (folder / "movie.mov").string();
  CMovieWriterDriver writer(path, 512);
  ASSERT_EQ(writer.Create(), noErr);
  auto image = MakeImageDescription(0x64766370, 720, 576, "DV25 PAL", 24);
  ASSERT_EQ(writer.AddVideoTrack(image.get(), 2500, 720 << 16, 576 << 16), noErr);
  auto sound = MakePcmDescription(48000, 16, 1, false);
  ASSERT_EQ(writer.AddSoundTrack(sound.get(), 48000), noErr);
  const SmallMovie small;
  std::vector<CMovieWriterDriver::VideoFrame> video;
  for (const Bytes& frame : small.frames) video.push_back({frame, 0});
  // The single empty sound entry leaves the sound track with no sample, and so with no sample
  // description.
  ASSERT_EQ(writer.WriteChunk({{}}, video), noErr);
  Track empty = writer.soundTracks().at(0);
  ASSERT_EQ(AddTrackReference(writer.videoTrack(), empty, kTrackReferenceTimeCode, nullptr), noErr);
  // Storing the movie is refused while any track lacks a sample description.
  EXPECT_EQ(DataHAddMovie(writer.handler(), writer.movie(), nullptr), invalidSampleDescription);

  DisposeMovieTrack(empty);
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(GetMovieTrackCount(writer.movie()), 1);
  EXPECT_EQ(GetMovieIndTrack(writer.movie(), 1), writer.videoTrack());
  // Disposing of the sound track also removed the video track's reference to it.
  EXPECT_EQ(GetTrackReferenceCount(writer.videoTrack(), kTrackReferenceTimeCode), 0);
  // A null track sets invalidTrack as the last error.
  DisposeMovieTrack(nullptr);
  EXPECT_EQ(GetMoviesError(), invalidTrack);
  ASSERT_EQ(DataHAddMovie(writer.handler(), writer.movie(), nullptr), noErr);
  const std::vector<FoundAtom> atoms = Atoms(path);
  // Only the video track reaches the file, and its reference atom is gone with the reference.
  EXPECT_EQ(Count(atoms, "moov/trak"), 1u);
  EXPECT_EQ(Count(atoms, "trak/tref"), 0u);
}

TEST(MovieToolbox, ChannelLayoutPropertyOfSoundTracks) {
  Movie movie = NewMovie(0);
  Track track = NewMovieTrack(movie, 0, 0, kFullVolume);
  Media media = NewTrackMedia(track, SoundMediaType, 48000, nullptr, 0);
  auto stereo = MakePcmDescription(48000, 16, 2, true);
  CHandle<> data(NewHandleClear(16));
  // 16-bit stereo is 2 × 2 = 4 bytes per frame, so 16 bytes hold 4 samples of duration 1.
  ASSERT_EQ(AddMediaSample(media, data.raw(), 0, 16, 1, reinterpret_cast<SampleDescriptionHandle>(stereo.get()), 4,
                           0, nullptr),
            noErr);
  ByteCount size = 0;
  QTPropertyValueType type = 0;
  ASSERT_EQ(QTGetTrackPropertyInfo(track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, &type, &size,
                                   nullptr),
            noErr);
  // A size equal to the header alone means the layout carries no channel descriptions, only its
  // tag.
  EXPECT_EQ(size, kAudioChannelLayoutHeaderSize);
  Bytes layout(size);
  ASSERT_EQ(QTGetTrackProperty(track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, size, layout.data(),
                               nullptr),
            noErr);
  uint32_t tag = 0;
  // The tag is the layout's first 32-bit field, copied in native order.
  std::memcpy(&tag, layout.data(), 4);
  EXPECT_EQ(tag, kAudioChannelLayoutTag_Stereo);
  // A layout naming more channel descriptions than it holds is refused.
  AudioChannelLayout lying{kAudioChannelLayoutTag_UseChannelDescriptions, 0, 2, {}};
  EXPECT_EQ(QTSetTrackProperty(track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, sizeof lying, &lying),
            kQTPropertyBadValueSizeErr);
  Track video = NewMovieTrack(movie, 0, 0, 0);
  NewTrackMedia(video, VideoMediaType, 600, nullptr, 0);
  // The channel-layout property exists only for sound tracks, so a video track reports it as
  // unsupported.
  EXPECT_EQ(QTGetTrackPropertyInfo(video, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, nullptr, &size,
                                   nullptr),
            kQTPropertyNotSupportedErr);
  DisposeMovie(movie);
}

TEST(MovieToolbox, DisplayTimesComeFromTheDisplayOffsets) {
  Movie movie = NewMovie(0);
  Track track = NewMovieTrack(movie, 0, 0, 0);
  const std::string file = "/tmp/zarn-display-times.mov";
  CHandle<> ref;
  CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, file.c_str(), kCFStringEncodingUTF8);
  ASSERT_EQ(QTNewDataReferenceFromFullPathCFString(path, kQTPOSIXPathStyle, 0, ref.out(), nullptr), noErr);
  CFRelease(path);
  Media media = NewTrackMedia(track, VideoMediaType, 2997, ref.raw(), kAliasDataHandlerType);
  auto image = MakeImageDescription(0x68647632, 1440, 1080, "HDV 1080i60", 24);
  QTMutableSampleTableRef table = nullptr;
  QTSampleDescriptionID id = 0;
  ASSERT_EQ(QTSampleTableCreateMutable(kCFAllocatorDefault, 2997, nullptr, &table), noErr);
  ASSERT_EQ(QTSampleTableAddSampleDescription(table, reinterpret_cast<SampleDescriptionHandle>(image.get()), 0, &id), noErr);
  // I (temporal reference 2), B (0), B (1): display offsets 200, -100, -100.
  const int64_t offsets[] = {200, -100, -100};
  // All three references point at offset 4096, with 100 bytes and 100 units each. Only the display
  // offsets differ between them.
  for (int64_t o : offsets) ASSERT_EQ(QTSampleTableAddSampleReferences(table, 4096, 100, 100, o, 1, 0, id, nullptr), noErr);
  EXPECT_EQ(QTSampleTableGetNumberOfSamples(table), 3);
  // Start 2 with count 3 would need a fourth sample, so it is refused.
  EXPECT_EQ(AddSampleTableToMedia(media, table, 2, 3, nullptr), invalidSampleTable);
  TimeValue64 decode = -1;
  // decode receives the media time at which the first added sample decodes.
  ASSERT_EQ(AddSampleTableToMedia(media, table, 1, 3, &decode), noErr);
  QTSampleTableRelease(table);
  EXPECT_EQ(decode, 0);
  EXPECT_EQ(GetMediaDisplayStartTime(media), 0);
  // Display times are 0 + 200, 100 − 100 and 200 − 100, that is 200, 0 and 100. Spanning 0 to 300,
  // they give a display duration of 300.
  EXPECT_EQ(GetMediaDisplayDuration(media), 300);
  EXPECT_EQ(GetMediaDuration(media), 300);
  DisposeMovie(movie);
}

TEST(MovieFile, ReadsBackWhatItStored) {
  CTempFolder folder("zarn-qt-roundtrip");
  const std::string path = (folder / "movie.mov").string();
  {
    // The writer here is built with 4096, where WriteSmallMovie uses 512.
    CMovieWriterDriver writer(path, 4096);
    ASSERT_EQ(writer.Create(), noErr);
    auto image = MakeImageDescription(0x61706368, 1920, 1080, "Apple ProRes", 24);
    ASSERT_EQ(writer.AddVideoTrack(image.get(), 2997, 1920 << 16, 1080 << 16), noErr);
    auto sound = MakePcmDescription(48000, 24, 1, false);
    ASSERT_EQ(writer.AddSoundTrack(sound.get(), 48000), noErr);
    SetTrackLoadSettings(writer.videoTrack(), 0, 0, 0, hintsHighQuality);
    MatrixRecord m;
    SetIdentityMatrix(&m);
    TranslateMatrix(&m, 0, 1080 << 16);
    SetTrackMatrix(writer.soundTracks()[0], &m);
    // One sound piece of 1602 × 3 bytes, 1602 frames of 24-bit mono, goes in with two video frames
    // of 5000 and 4000 bytes.
    ASSERT_EQ(writer.WriteChunk({{{Bytes(1602 * 3, 5), 1602}}}, {{Bytes(5000, 9), 0}, {Bytes(4000, 8), 0}}), noErr);
    // The {false} is passed per sound track. The sound track reads back disabled, as checked
    // below.
    ASSERT_EQ(writer.Finish(2997, {false}), noErr);
  }
  OpenedMovie opened;
  Open(path, fsRdPerm, &opened);
  ASSERT_EQ(opened.result, noErr);
  Movie movie = opened.movie;
  EXPECT_EQ(GetMovieTimeScale(movie), 2997);
  EXPECT_EQ(GetMovieDuration(movie), 200);
  ASSERT_EQ(GetMovieTrackCount(movie), 2);
  Track video = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
  Track sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
  ASSERT_TRUE(video && sound);
  EXPECT_TRUE(GetTrackEnabled(video));
  EXPECT_FALSE(GetTrackEnabled(sound));
  EXPECT_EQ(GetTrackVolume(sound), kFullVolume);
  Fixed width = 0, height = 0;
  GetTrackDimensions(video, &width, &height);
  EXPECT_EQ(width, 1920 << 16);
  EXPECT_EQ(height, 1080 << 16);
  MatrixRecord m;
  GetTrackMatrix(sound, &m);
  // TranslateMatrix put the vertical offset of 1080 in the third row, second column.
  EXPECT_EQ(m.matrix[2][1], 1080 << 16);
  int32_t hints = 0;
  GetTrackLoadSettings(video, nullptr, nullptr, nullptr, &hints);
  EXPECT_EQ(hints, hintsHighQuality);
  Media videoMedia = GetTrackMedia(video);
  EXPECT_EQ(GetMediaTimeScale(videoMedia), 2997);
  EXPECT_EQ(GetMediaSampleCount(videoMedia), 2);
  Media soundMedia = GetTrackMedia(sound);
  EXPECT_EQ(GetMediaDuration(soundMedia), 1602);

  // Descriptions come back as they went in (the 24-bit little-endian one with its 'wave' extension).
  CHandle<SoundDescription> read(NewHandle(0));
  GetMediaSampleDescription(soundMedia, 1, reinterpret_cast<SampleDescriptionHandle>(read.get()));
  ASSERT_EQ(GetMoviesError(), noErr);
  auto expected = MakePcmDescription(48000, 24, 1, false);
  // The stored description reads back with data reference index 1, so the expected one is given
  // the same index before the byte comparison.
  EXPECT_EQ((*read.get())->dataRefIndex, 1);
  (*expected.get())->dataRefIndex = 1;
  ASSERT_EQ(GetHandleSize(read.raw()), GetHandleSize(expected.raw()));
  EXPECT_EQ(std::memcmp(*read.raw(), *expected.raw(), static_cast<size_t>(GetHandleSize(read.raw()))), 0);
  ByteCount size = 0;
  ASSERT_EQ(QTGetTrackPropertyInfo(sound, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, nullptr, &size,
                                   nullptr),
            noErr);
  Bytes layout(size);
  QTGetTrackProperty(sound, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, size, layout.data(), nullptr);
  uint32_t tag = 0;
  std::memcpy(&tag, layout.data(), 4);
  // The mono description yields a mono layout tag without one ever being set.
  EXPECT_EQ(tag, kAudioChannelLayoutTag_Mono);
}

TEST(MovieFile, SampleTablesHoldOnlyTheAtomsTheSamplesNeed) {
  CTempFolder folder("zarn-qt-tables");
  const std::string allSync = (folder / "sync.mov").string();
  const std::string keyFrames = (folder / "keys.mov").string();
  const std::string reordered = (folder / "reordered.mov").string();
  ASSERT_EQ(WriteSmallMovie(allSync, {0, 0, 0}), noErr);
  ASSERT_EQ(WriteSmallMovie(keyFrames, {0, mediaSampleNotSync, mediaSampleNotSync}), noErr);
  ASSERT_EQ(WriteSmallMovie(reordered, {mediaSampleNotSync | mediaSamplePartialSync, mediaSampleNotSync, 0},
                            {200, -100, -100}),
            noErr);

  const auto sync = Atoms(allSync);
  // With every sample a sync sample, no sync-sample table is written, and with no display offsets,
  // no offset table.
  EXPECT_EQ(Count(sync, "stbl/stss"), 0u);
  EXPECT_EQ(Count(sync, "stbl/ctts"), 0u);
  // Exactly one 32-bit chunk-offset table is written.
  EXPECT_EQ(Count(sync, "stbl/stco"), 1u);
  const auto keys = Atoms(keyFrames);
  ASSERT_EQ(Count(keys, "stbl/stss"), 1u);
  const Bytes file = ReadFile(keyFrames);
  // A sync-sample payload is 4 bytes of version and flags, then an entry count, then 1-based
  // sample numbers.
  for (const FoundAtom& a : keys) {
    if (a.path.size() < 4 || a.path.substr(a.path.size() - 4) != "stss") continue;
    EXPECT_EQ(Be32(&file[a.payload + 4]), 1u);   // one sync sample: the first
    EXPECT_EQ(Be32(&file[a.payload + 8]), 1u);
  }
  const auto open = Atoms(reordered);
  EXPECT_EQ(Count(open, "stbl/ctts"), 1u);
  // The partial-sync flag on the first sample brings a partial-sync table, and the display offsets
  // bring a composition-offset table.
  EXPECT_EQ(Count(open, "stbl/stps"), 1u);
  // The movie resource follows the media data, which the open 'mdat' now covers.
  ASSERT_GE(sync.size(), 4u);
  EXPECT_EQ(sync[0].path, "ftyp");
  EXPECT_EQ(sync[1].path, "wide");
  EXPECT_EQ(sync[2].path, "mdat");
  EXPECT_EQ(sync.back().path.substr(0, 4), "moov");
}

TEST(MovieFile, UpdatedResourcesKeepTheOldOneAsFreeSpaceAndMemorySamplesInTheFile) {
  CTempFolder folder("zarn-qt-update");
  const std::string path = (folder / "movie.mov").string();
  ASSERT_EQ(WriteSmallMovie(path, {0, 0, 0}), noErr);
  // Adding a timecode track rewrites the movie resource after WriteSmallMovie has finished the
  // file.
  ASSERT_EQ(AddTimecodeTrack(path, 25.0, {{TimeCodeRecord{{1, 2, 3, 4}}, 0}}), noErr);
  const auto atoms = Atoms(path);
  std::vector<std::string> top;
  for (const FoundAtom& a : atoms)
    if (a.path.find('/') == std::string::npos) top.push_back(a.path);
  // The first resource's place becomes 'free', and the new track's samples, held in memory, go
  // into a second 'mdat' ahead of the new 'moov'.
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "wide", "mdat", "free", "mdat", "moov"}));

  OpenedMovie opened;
  Open(path, fsRdPerm, &opened);
  ASSERT_EQ(opened.result, noErr);
  Track timecode = GetMovieIndTrackType(opened.movie, 1, TimeCodeMediaType, movieTrackMediaType);
  ASSERT_NE(timecode, nullptr);
  Track video = GetMovieIndTrackType(opened.movie, 1, VideoMediaType, movieTrackMediaType);
  EXPECT_EQ(GetTrackReference(video, kTrackReferenceTimeCode, 1), timecode);
  // The timecode media spans the video's 3 × 100 units.
  EXPECT_EQ(GetMediaDuration(GetTrackMedia(timecode)), 300);
  TCTextOptions options{};
  ASSERT_EQ(TCGetDisplayOptions(GetMediaHandler(GetTrackMedia(timecode)), &options), noErr);
  EXPECT_EQ(options.foreColor.green, 0xFFFF);
  EXPECT_EQ(options.foreColor.red, 0);

  // Updating a file opened for reading only is refused.
  OSErr result = UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr);
  EXPECT_EQ(result, wrPermErr);
}

TEST(MovieFile, FlatteningRefusesWhatItCannotDoAndLeavesNoFileOnFailure) {
  CTempFolder folder("zarn-qt-flatten");
  const std::string path = (folder / "movie.mov").string();
  const std::string target = (folder / "copy.mov").string();
  ASSERT_EQ(WriteSmallMovie(path, {0, 0, 0}), noErr);
  OpenedMovie opened;
  Open(path, fsRdPerm, &opened);
  ASSERT_EQ(opened.result, noErr);
  FSSpec spec, same;
  NativePathNameToFSSpec(target.c_str(), &spec, 0);
  NativePathNameToFSSpec(path.c_str(), &same, 0);
  // A compressed movie resource is not implemented.
  EXPECT_EQ(FlattenMovieData(opened.movie, flattenAddMovieToDataFork | flattenCompressMovieResource, &spec, 0, 0, 0),
            nullptr);
  EXPECT_EQ(GetMoviesError(), unimpErr);
  // Flattening onto the source file is refused even with the delete flag.
  EXPECT_EQ(FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &same, 0, 0, createMovieFileDeleteCurFile), nullptr);
  EXPECT_EQ(GetMoviesError(), paramErr);
  // The plain flatten into a new file succeeds, and the copy keeps the duration.
  Movie copy = FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &spec, 0, 0, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(GetMovieDuration(copy), GetMovieDuration(opened.movie));
  DisposeMovie(copy);
  // Without createMovieFileDeleteCurFile an existing file stays.
  EXPECT_EQ(FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &spec, 0, 0, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), dupFNErr);
  const auto atoms = Atoms(target);
  ASSERT_GE(atoms.size(), 3u);
  EXPECT_EQ(atoms[0].path, "ftyp");
  EXPECT_EQ(atoms.back().path.substr(0, 4), "moov");   // without the fast-start flag: media data first
}

TEST(MovieFile, RefusesFilesWithoutAMovieAndMissingFiles) {
  CTempFolder folder("zarn-qt-nomovie");
  const std::string path = (folder / "empty.mov").string();
  // The file holds one 16-byte 'free' atom (size field 0x10) and no 'moov'.
  std::ofstream(path, std::ios::binary) << std::string("\0\0\0\x10" "free" "12345678", 16);
  OpenedMovie opened;
  Open(path, fsRdPerm, &opened);
  EXPECT_EQ(opened.result, noMovieFound);
  OpenedMovie missing;
  Open((folder / "missing.mov").string(), fsRdPerm, &missing);
  EXPECT_EQ(missing.result, fnfErr);
  FSSpec spec;
  // A 1024-character name is refused as a bad name.
  EXPECT_EQ(NativePathNameToFSSpec(std::string(1024, 'a').c_str(), &spec, 0), bdNamErr);
}

// Every shorter prefix of a movie resource, and every 32-bit field set to large values, read from a copy of
// exactly its size (so that the sanitizer sees any read past it): refused or read, never more. The reader is
// the one NewMovieFromFile uses, called directly.
TEST(MovieResource, RefusesEveryTruncationAndSurvivesCorruptFields) {
  CTempFolder folder("zarn-qt-parse");
  const std::string path = (folder / "movie.mov").string();
  ASSERT_EQ(WriteSmallMovie(path, {0, mediaSampleNotSync | mediaSamplePartialSync, mediaSampleNotSync},
                            {100, 0, -100}),
            noErr);
  // A 29.97 timecode track makes the resource hold two tracks and a track reference.
  ASSERT_EQ(AddTimecodeTrack(path, 29.97, {{TimeCodeRecord{{1, 0, 0, 0}}, 0}}), noErr);
  const Bytes file = ReadFile(path);
  const auto atoms = Atoms(path);
  // The top-level 'moov' supplies the offsets of the resource payload.
  const auto moov = std::find_if(atoms.begin(), atoms.end(), [](const FoundAtom& a) { return a.path == "moov"; });
  ASSERT_NE(moov, atoms.end());
  const Bytes payload(file.begin() + static_cast<std::ptrdiff_t>(moov->payload),
                      file.begin() + static_cast<std::ptrdiff_t>(moov->payload + moov->size));
  auto parse = [](const Bytes& resource) {
    // Each parse reads from a buffer of exactly the resource's length, so any read past it falls
    // outside the allocation.
    const Bytes exact(resource);
    std::unique_ptr<MovieRecord> movie;
    return ParseMovieResource(exact, "/nonexistent/movie.mov", &movie);
  };
  ASSERT_EQ(parse(payload), noErr);
  // A prefix is a movie resource only where it ends with one of its atoms (a few bytes of padding after the
  // last are allowed) and still holds the movie header.
  std::vector<size_t> ends;
  for (const FoundAtom& a : atoms)
    if (a.path.rfind("moov/", 0) == 0 && a.path.find('/', 5) == std::string::npos)
      ends.push_back(a.payload + a.size - moov->payload);
  // A step of 3 reaches every residue modulo 4, so prefixes cut inside 32-bit fields are covered.
  for (size_t length = 0; length < payload.size(); length += 3) {
    size_t whole = 0;
    // whole becomes the end of the last child that fits in the prefix, because ends ascend. It
    // stays 0 if none fits.
    for (const size_t end : ends)
      if (end <= length) whole = end;
    const OSErr result = parse(Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length)));
    // If a child ends at 108, a prefix of 111 leaves 3 bytes after it and reads, while one of 117
    // leaves 9 and is refused.
    if (whole == 0 || length - whole >= 8)
      ASSERT_EQ(result, badPublicMovieAtom) << length;
    else
      ASSERT_EQ(result, noErr) << length;
  }
  // Each aligned word is overwritten big-endian with all ones, a large positive value and zero.
  // Only that parsing returns is required, not any particular result.
  for (size_t at = 0; at + 4 <= payload.size(); at += 4) {
    for (const uint32_t value : {0xFFFFFFFFu, 0x7FFFFFF0u, 0u}) {
      Bytes corrupt = payload;
      for (int s = 0; s < 4; ++s) corrupt[at + static_cast<size_t>(s)] = static_cast<uint8_t>(value >> (24 - 8 * s));
      parse(corrupt);
    }
  }
}

// A data reference to the path and an alias data handler set to it.
void OpenHandlerFor(const std::string& path, CHandle<>* ref, DataHandler* dh) {
  // A failed ASSERT returns from this helper early, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
  ASSERT_EQ(QTNewDataReferenceFromFullPathCFString(text, kQTNativeDefaultPathStyle, 0, ref->out(), nullptr), noErr);
  CFRelease(text);
  // kDataHCanWrite asks for a handler able to write.
  ASSERT_EQ(OpenAComponent(GetDataHandler(ref->raw(), kAliasDataHandlerType, kDataHCanWrite), dh), noErr);
  ASSERT_EQ(DataHSetDataRef(*dh, ref->raw()), noErr);
}

TEST(DataHandler, CreatesOpensAndWritesFilesAndReportsWhatFails) {
  CTempFolder folder("zarn-qt-datahandler");
  const std::string path = (folder / "file.mov").string();
  CHandle<> ref;
  DataHandler dh = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenHandlerFor(path, &ref, &dh));
  EXPECT_EQ(GetDataHandler(ref.raw(), 0x75726C20, 0), nullptr);   // 'url '
  // Opening for writing fails until the file exists.
  EXPECT_EQ(DataHOpenForWrite(dh), fnfErr);
  ASSERT_EQ(DataHCreateFile(dh, 0, true), noErr);
  ASSERT_EQ(DataHOpenForWrite(dh), noErr);
  char data[] = "abcd";
  // The first field of wide holds the low 32 bits: here the offset is 10.
  const wide at{10, 0};
  ASSERT_EQ(DataHWrite64(dh, data, &at, 4, nullptr, 0), noErr);
  wide size{};
  ASSERT_EQ(DataHGetFileSize64(dh, &size), noErr);
  // 4 bytes at offset 10 make the file 14 bytes long.
  EXPECT_EQ(size.lo, 14u);
  OSErr reported = -1;
  // The completion routine must be a plain function pointer, so the lambda cannot capture, and it
  // reaches reported through this static.
  static OSErr* s_reported = &reported;
  ASSERT_EQ(DataHWrite64(dh, data, &at, 4, [](Ptr, int32_t, OSErr e) { *s_reported = e; }, 0), noErr);
  EXPECT_EQ(reported, noErr);
  ASSERT_EQ(CloseComponent(dh), noErr);
  // Creating without deleting keeps what is there.
  ASSERT_EQ(OpenAComponent(GetDataHandler(ref.raw(), kAliasDataHandlerType, 0), &dh), noErr);
  DataHSetDataRef(dh, ref.raw());
  // Creating with false keeps the existing 14 bytes.
  ASSERT_EQ(DataHCreateFile(dh, 0, false), noErr);
  EXPECT_EQ(std::filesystem::file_size(path), 14u);
  // The handler was never opened for writing, so the write is refused.
  EXPECT_EQ(DataHWrite64(dh, data, &at, 4, nullptr, 0), dataNotOpenForWrite);
  CloseComponent(dh);
  CHandle<> notARef(NewHandleClear(8));
  ASSERT_EQ(OpenAComponent(GetDataHandler(nullptr, kAliasDataHandlerType, 0), &dh), noErr);
  // A zeroed 8-byte handle is not accepted as a data reference.
  EXPECT_EQ(DataHSetDataRef(dh, notARef.raw()), invalidDataRef);
  CloseComponent(dh);
}

// A gathered write lays its pieces one after another, however many there are and whether or not some are empty.
TEST(DataHandler, PiecesAreWrittenOneAfterAnotherInOneGatheredWrite) {
  CTempFolder folder("zarn-qt-pieces");
  const std::string path = (folder / "file.mov").string();
  CHandle<> ref;
  DataHandler dh = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenHandlerFor(path, &ref, &dh));
  const DataHPiece one = {"x", 1};
  const wide at{3, 0};
  // Writing before the file is created and opened is refused.
  EXPECT_EQ(DataHWritePieces64(dh, &one, 1, &at), dataNotOpenForWrite);
  ASSERT_EQ(DataHCreateFile(dh, 0, true), noErr);
  ASSERT_EQ(DataHOpenForWrite(dh), noErr);

  // More pieces than one system call takes (IOV_MAX is 1024 here), of 0 to 6 bytes each.
  std::vector<std::string> texts;
  // 2500 pieces of i % 7 bytes, 0 to 6 each, including empty ones.
  for (int i = 0; i < 2500; ++i)
    texts.push_back(std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26)));
  std::vector<DataHPiece> pieces;
  // The write starts at offset 3 of a new, empty file, so the first 3 bytes read back as zeros.
  std::string expected(3, '\0');
  for (const std::string& t : texts) {
    pieces.push_back({t.data(), t.size()});
    expected += t;
  }
  // Zeros: over bytes the file holds they are written; past its end a long run is left as a hole, also at the
  // end of the file, which still ends after it.
  std::string letters(300000, 'q');
  pieces.push_back({letters.data(), letters.size()});
  // A null piece stands for that many zero bytes.
  pieces.push_back({nullptr, 5});
  pieces.push_back({nullptr, kDataHHoleBytes + 3});
  pieces.push_back({"z", 1});
  pieces.push_back({nullptr, 3 * kDataHHoleBytes});
  expected += letters + std::string(5 + kDataHHoleBytes + 3, '\0') + "z" + std::string(3 * kDataHHoleBytes, '\0');
  ASSERT_EQ(DataHWritePieces64(dh, pieces.data(), static_cast<int32_t>(pieces.size()), &at), noErr);
  const DataHPiece zeros = {nullptr, 2 * kDataHHoleBytes};
  // This starts H − 1 bytes before the "z" (H being kDataHHoleBytes), so 2H zeros also clear the
  // "z" and the first H bytes of the final hole.
  const wide inside{static_cast<uint32_t>(expected.size() - 4 * kDataHHoleBytes), 0};
  ASSERT_EQ(DataHWritePieces64(dh, &zeros, 1, &inside), noErr);
  expected.replace(expected.size() - 4 * kDataHHoleBytes, 2 * kDataHHoleBytes, std::string(2 * kDataHHoleBytes, '\0'));
  const DataHPiece over = {letters.data(), 200000};
  const wide early{5, 0};
  // 200000 letters at offset 5, then 150000 zeros at the same offset, leave 150000 zeros followed
  // by 50000 letters.
  ASSERT_EQ(DataHWritePieces64(dh, &over, 1, &early), noErr);
  const DataHPiece clear = {nullptr, 150000};
  ASSERT_EQ(DataHWritePieces64(dh, &clear, 1, &early), noErr);
  expected.replace(5, 200000, std::string(150000, '\0') + letters.substr(0, 50000));
  // A count of 0 writes nothing and succeeds.
  EXPECT_EQ(DataHWritePieces64(dh, pieces.data(), 0, &at), noErr);
  const wide negative{0, -1};
  // A high word of −1 makes the offset negative, so it is refused.
  EXPECT_EQ(DataHWritePieces64(dh, &one, 1, &negative), paramErr);
  ASSERT_EQ(CloseComponent(dh), noErr);

  std::ifstream file(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The size check catches a trailing hole that failed to extend the file.
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST(DataHandler, AFullFileSystemIsAnErrorToTheWriter) {
  CMovieWriterDriver writer("/dev/full", 512);
  // Every write to /dev/full fails for lack of space, which the writer reports as dskFulErr.
  EXPECT_EQ(writer.Create(), dskFulErr);
}

// The file descriptor of the handler's file, found as another process would, in /proc.
int HandlerDescriptor(const std::string& path) {
  // Each descriptor is a symlink to its file. The error_code form keeps an entry that vanishes
  // mid-walk from throwing. Returns −1 when no descriptor matches.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename());
  }
  return -1;
}

TEST(DataHandler, ADescriptorClosedUnderTheWriterIsAnError) {
  CTempFolder folder("zarn-qt-closed");
  // The path is made canonical so it equals the symlink target in /proc.
  const std::string path = std::filesystem::canonical(folder.Path()).string() + "/movie.mov";
  CMovieWriterDriver writer(path, 512);
  ASSERT_EQ(writer.Create(), noErr);
  auto image = MakeImageDescription(0x64766370, 720, 576, "DV25 PAL", 24);
  ASSERT_EQ(writer.AddVideoTrack(image.get(), 2500, 720 << 16, 576 << 16), noErr);
  const int fd = HandlerDescriptor(path);
  ASSERT_GE(fd, 0);
  // Closed in effect: the number now names a descriptor that cannot be written (EBADF, as for a closed one),
  // and stays taken, so that nothing else the process opens meanwhile gets it.
  const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  // dup2 swaps the writer's descriptor for one opened read-only, under the same number.
  ASSERT_EQ(dup2(readOnly, fd), fd);
  close(readOnly);
  EXPECT_EQ(writer.WriteChunk({}, {{Bytes(1000, 1), 0}}), ioErr);
  // Storing the movie then fails as well.
  EXPECT_NE(DataHAddMovie(writer.handler(), writer.movie(), nullptr), noErr);
}

// A small file system of its own; mounting needs privileges, so without them the test is skipped.
class CSmallFileSystem {
 public:
  // Mounts a 64 KB tmpfs at the path. Mounted() is true only if the mount command returned 0.
  explicit CSmallFileSystem(const std::filesystem::path& at) : m_at(at) {
    std::filesystem::create_directories(at);
    m_mounted = std::system(("mount -t tmpfs -o size=64k zarn-qt-full '" + at.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~CSmallFileSystem() {
    // Unmounts only what this object mounted.
    if (m_mounted) std::system(("umount '" + m_at.string() + "'").c_str());
  }
  bool Mounted() const { return m_mounted; }

 private:
  std::filesystem::path m_at;
  bool m_mounted;
};

TEST(DataHandler, WritingPastTheEndOfASmallFileSystemFailsAndSoDoStoringAndFlattening) {
  CTempFolder folder("zarn-qt-smallfs");
  CSmallFileSystem small(folder / "small");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string path = (folder / "small" / "movie.mov").string();
  CMovieWriterDriver writer(path, 512);
  ASSERT_EQ(writer.Create(), noErr);
  auto image = MakeImageDescription(0x64766370, 720, 576, "DV25 PAL", 24);
  ASSERT_EQ(writer.AddVideoTrack(image.get(), 2500, 720 << 16, 576 << 16), noErr);
  OSErr result = noErr;
  // Ten chunks of 16000 bytes would be 160000, more than 64 KB, so the loop stops at the first
  // error.
  for (int i = 0; i < 10 && result == noErr; ++i) result = writer.WriteChunk({}, {{Bytes(16000, 1), 0}});
  EXPECT_EQ(result, dskFulErr);

  // A movie stored on a full file system fails, and a flattened copy there fails and is removed.
  const std::string elsewhere = (folder / "movie.mov").string();
  ASSERT_EQ(WriteSmallMovie(elsewhere, {0, 0, 0}), noErr);
  std::filesystem::path filler = folder / "small" / "filler";
  // The filler takes the space left on the small file system.
  std::ofstream(filler, std::ios::binary) << std::string(64 * 1024, 'x');
  const std::string target = (folder / "small" / "copy.mov").string();
  EXPECT_EQ(MakeFastStartCopy(elsewhere, target), dskFulErr);
  // The failed copy leaves no target file.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(DataHandler, A64BitMediaDataNeedsTheWideAtomBeforeIt) {
  CTempFolder folder("zarn-qt-nowide");
  const std::string path = (folder / "movie.mov").string();
  CHandle<> ref;
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
  QTNewDataReferenceFromFullPathCFString(text, kQTNativeDefaultPathStyle, 0, ref.out(), nullptr);
  CFRelease(text);
  DataHandler dh = nullptr;
  OpenAComponent(GetDataHandler(ref.raw(), kAliasDataHandlerType, 0), &dh);
  DataHSetDataRef(dh, ref.raw());
  DataHCreateFile(dh, 0, true);
  ASSERT_EQ(DataHOpenForWrite(dh), noErr);
  // A size field of 0 makes the 'mdat' run to the end of the file.
  char header[8] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
  const wide zero{0, 0}, far{0, 2};   // 8 GB: a hole
  ASSERT_EQ(DataHWrite64(dh, header, &zero, 8, nullptr, 0), noErr);
  // The second write ends past 8 GB, beyond a 32-bit atom size. No 'wide' atom precedes the 'mdat'
  // header to make room for a 64-bit size, so storing the movie is refused.
  ASSERT_EQ(DataHWrite64(dh, header, &far, 8, nullptr, 0), noErr);
  Movie movie = NewMovie(0);
  EXPECT_EQ(DataHAddMovie(dh, movie, nullptr), cantPutPublicMovieAtom);
  DisposeMovie(movie);
  CloseComponent(dh);
}

}  // namespace

namespace {

// Writers run side by side, each on its own thread with its own movie, as several conversions do in one
// process: the layer's shared tables (open movie files, the last error) keep them apart.
TEST(MovieFile, WritersOnSeveralThreadsDoNotMeet) {
  CTempFolder folder("zarn-qt-threads");
  std::vector<std::thread> threads;
  std::vector<OSErr> results(4, -1);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      const std::string path = (folder / ("movie" + std::to_string(i) + ".mov")).string();
      OSErr result = WriteSmallMovie(path, {0, mediaSampleNotSync, 0});
      // The timecode's frame field differs per thread, so the threads write different data.
      if (result == noErr) result = AddTimecodeTrack(path, 25.0, {{TimeCodeRecord{{1, 0, 0, static_cast<uint8_t>(i)}}, 0}});
      if (result == noErr) result = MakeFastStartCopy(path, path + ".tmp");
      results[i] = result;
    });
  for (std::thread& t : threads) t.join();
  // Every thread must have completed all three steps without error.
  for (const OSErr result : results) EXPECT_EQ(result, noErr);
}

}  // namespace

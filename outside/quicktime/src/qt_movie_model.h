// What a movie is made of in memory: the records behind Movie, Track and Media, their samples as runs of
// equal samples, and the data references the samples lie in. Shared by the toolbox calls, the movie resource
// writer and parser, and the movie file calls.
#pragma once

#include "qt_component_internal.h"
#include "quicktime/qt_movies.h"
#include "quicktime/qt_timecode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A file holding samples. path is absolute; an empty path is a reference read from a file that this layer
// cannot follow (an alias record, a URL), kept as its raw dref entry so that it is written back unchanged.
struct DataRefRecord {
  std::string path;
  OSType type = 0;                 // of a raw entry
  uint32_t versionFlags = 0;       // of a raw entry
  std::vector<uint8_t> raw;        // payload of a raw entry after version and flags
};

// count samples of size bytes each, back to back from offset, each lasting duration (media time).
struct SampleRun {
  uint64_t offset = 0;
  uint32_t count = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
  int32_t displayOffset = 0;
  uint32_t flags = 0;         // MediaSampleFlags
  uint32_t description = 0;   // index into the media's descriptions, from 1
  uint32_t source = 0;        // 0: the media's memory, else its data reference of that number (from 1)
};

struct EditRecord {
  int64_t trackDuration = 0;   // movie time
  int64_t mediaTime = -1;      // -1: an empty edit
  Fixed rate = fixed1;
};

struct LoadSettingsRecord {
  bool set = false;
  int32_t preloadTime = 0;
  int32_t preloadDuration = 0;
  int32_t preloadFlags = 0;
  int32_t defaultHints = 0;
};

struct TrackReferenceRecord {
  OSType type = 0;
  std::vector<uint32_t> trackIDs;
};

// Raw atoms the layer does not interpret, kept so that a movie read and written again keeps them.
struct RawAtom {
  OSType type = 0;
  std::vector<uint8_t> payload;
};

// The handler of a media. For 'tmcd' it holds the display options written in 'tcmi'.
struct CMediaHandler : ComponentInstanceRecord {
  CMediaHandler() : ComponentInstanceRecord(Kind::MediaHandler) {}
  OSType mediaType = 0;
  TCTextOptions textOptions{0, 0, 12, 0, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}};
  std::string fontName;
  int32_t timecodeFlags = 0;
};

struct MediaRecord {
  TrackRecord* track = nullptr;
  OSType type = 0;
  TimeScale timeScale = 600;
  uint16_t language = 0;
  uint16_t quality = 0;
  uint32_t creationTime = 0;
  int32_t preferredChunkSize = 0;
  bool editing = false;
  std::vector<std::vector<uint8_t>> descriptions;   // as a handle holds them (host-order fields)
  std::vector<DataRefRecord> dataRefs;              // numbered from 1
  std::vector<uint8_t> memory;                      // samples not yet in a file
  std::vector<SampleRun> runs;
  CMediaHandler handler;

  int64_t Duration() const;
  uint64_t SampleCount() const;
};

struct TrackRecord {
  MovieRecord* movie = nullptr;
  uint32_t id = 0;
  bool enabled = true;
  uint32_t headerFlags = 0x6;   // in movie, in preview; enabled is kept apart
  int16_t layer = 0;
  int16_t alternateGroup = 0;
  ShortFixed volume = 0;
  MatrixRecord matrix{};
  Fixed width = 0;
  Fixed height = 0;
  uint32_t creationTime = 0;
  std::vector<EditRecord> edits;
  LoadSettingsRecord load;
  std::vector<TrackReferenceRecord> references;
  std::vector<uint8_t> channelLayout;   // an AudioChannelLayout in host order; empty: none set
  std::unique_ptr<MediaRecord> media;
  std::vector<RawAtom> otherAtoms;

  int64_t Duration() const;
};

struct MovieRecord {
  TimeScale timeScale = 600;
  Fixed preferredRate = fixed1;
  ShortFixed preferredVolume = 0x100;
  MatrixRecord matrix{};
  uint32_t creationTime = 0;
  uint32_t nextTrackID = 1;
  std::vector<std::unique_ptr<TrackRecord>> tracks;
  std::vector<RawAtom> otherAtoms;
  // The file the movie was read from: the default data reference of media made without one, and where
  // UpdateMovieResource writes. Empty for a movie made by NewMovie.
  std::string homePath;
  uint64_t resourceOffset = 0;   // the 'moov' atom read or last written there
  uint64_t resourceSize = 0;

  int64_t Duration() const;
};

void SetIdentity(MatrixRecord& m);
// Seconds since 1904, the epoch of movie files.
uint32_t MovieClockNow();
// value x to / from, rounded to the nearest whole unit.
int64_t ScaleTime(int64_t value, int64_t to, int64_t from);
// value x to / from, rounded up to the next whole unit: a duration so scaled covers all of the one it came from.
int64_t ScaleTimeUp(int64_t value, int64_t to, int64_t from);

// The last movie toolbox result of this thread.
OSErr SetMoviesError(OSErr error);

// The description a run names, or null.
const std::vector<uint8_t>* RunDescription(const MediaRecord& media, const SampleRun& run);
// Whether a sound description counts its samples in packets of samplesPerPacket frames.
uint32_t PacketFrames(OSType mediaType, const std::vector<uint8_t>& description);
// The index (from 1) of an equal description of the media, adding a copy when there is none; 0 when the bytes
// are no description (shorter than its header or its size field).
uint32_t FindOrAddDescription(MediaRecord& media, const uint8_t* bytes, size_t size);
// The bytes of a description handle, as far as its size field and the handle both reach.
bool DescriptionBytes(Handle h, const uint8_t** bytes, size_t* size);
// Appends runs, merging a run into the last when it continues it.
void AppendRun(MediaRecord& media, const SampleRun& run);
// The media's data reference number (from 1) for a file path, added when missing.
uint32_t DataRefForPath(MediaRecord& media, const std::string& path);
// The file a media's new references go to: its first data reference, else the movie's home file.
std::string MediaDataPath(const MediaRecord& media);

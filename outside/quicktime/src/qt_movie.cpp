// Movies, tracks and media of the movie toolbox.
#include "qt_data_ref.h"
#include "qt_movie_model.h"
#include "quicktime/qt_datahandler.h"
#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_matrix.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

TimeValue Clamp32(int64_t value) {
  return static_cast<TimeValue>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

Movie NewMovie(int32_t) {
  auto* movie = new (std::nothrow) MovieRecord;
  if (!movie) {
    SetMoviesError(memFullErr);
    return nullptr;
  }
  SetIdentity(movie->matrix);
  movie->creationTime = MovieClockNow();
  SetMoviesError(noErr);
  return movie;
}

void DisposeMovie(Movie theMovie) { delete theMovie; }

TimeScale GetMovieTimeScale(Movie theMovie) {
  if (!theMovie) return SetMoviesError(invalidMovie), 0;
  SetMoviesError(noErr);
  return theMovie->timeScale;
}

void SetMovieTimeScale(Movie theMovie, TimeScale timeScale) {
  if (!theMovie || timeScale <= 0) {
    SetMoviesError(theMovie ? OSErr{paramErr} : OSErr{invalidMovie});
    return;
  }
  for (auto& track : theMovie->tracks)
    for (EditRecord& edit : track->edits) edit.trackDuration = ScaleTime(edit.trackDuration, timeScale, theMovie->timeScale);
  theMovie->timeScale = timeScale;
  SetMoviesError(noErr);
}

TimeValue GetMovieDuration(Movie theMovie) {
  if (!theMovie) return SetMoviesError(invalidMovie), 0;
  SetMoviesError(noErr);
  return Clamp32(theMovie->Duration());
}

int32_t GetMovieTrackCount(Movie theMovie) {
  if (!theMovie) return SetMoviesError(invalidMovie), 0;
  SetMoviesError(noErr);
  return static_cast<int32_t>(theMovie->tracks.size());
}

Track GetMovieIndTrack(Movie theMovie, int32_t index) {
  if (!theMovie) return SetMoviesError(invalidMovie), nullptr;
  if (index < 1 || static_cast<size_t>(index) > theMovie->tracks.size())
    return SetMoviesError(trackNotInMovie), nullptr;
  SetMoviesError(noErr);
  return theMovie->tracks[index - 1].get();
}

Track GetMovieIndTrackType(Movie theMovie, int32_t index, OSType trackType, int32_t flags) {
  if (!theMovie) return SetMoviesError(invalidMovie), nullptr;
  if (!(flags & movieTrackMediaType) || (flags & movieTrackCharacteristic)) return SetMoviesError(paramErr), nullptr;
  int32_t found = 0;
  for (auto& track : theMovie->tracks) {
    if (!track->media || track->media->type != trackType) continue;
    if ((flags & movieTrackEnabledOnly) && !track->enabled) continue;
    if (++found == index) {
      SetMoviesError(noErr);
      return track.get();
    }
  }
  return SetMoviesError(trackNotInMovie), nullptr;
}

Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, ShortFixed trackVolume) {
  if (!theMovie) return SetMoviesError(invalidMovie), nullptr;
  if (width < 0 || height < 0) return SetMoviesError(paramErr), nullptr;
  auto track = std::unique_ptr<TrackRecord>(new (std::nothrow) TrackRecord);
  if (!track) return SetMoviesError(memFullErr), nullptr;
  track->movie = theMovie;
  track->id = theMovie->nextTrackID++;
  track->width = width;
  track->height = height;
  track->volume = trackVolume;
  track->creationTime = MovieClockNow();
  SetIdentity(track->matrix);
  theMovie->tracks.push_back(std::move(track));
  SetMoviesError(noErr);
  return theMovie->tracks.back().get();
}

void DisposeMovieTrack(Track theTrack) {
  if (!theTrack || !theTrack->movie) {
    SetMoviesError(invalidTrack);
    return;
  }
  auto& tracks = theTrack->movie->tracks;
  const uint32_t id = theTrack->id;
  for (auto& track : tracks)
    for (TrackReferenceRecord& reference : track->references)
      std::erase(reference.trackIDs, id);
  for (auto& track : tracks)
    std::erase_if(track->references, [](const TrackReferenceRecord& r) { return r.trackIDs.empty(); });
  std::erase_if(tracks, [theTrack](const std::unique_ptr<TrackRecord>& track) { return track.get() == theTrack; });
  SetMoviesError(noErr);
}

int32_t GetTrackID(Track theTrack) {
  if (!theTrack) return SetMoviesError(invalidTrack), 0;
  SetMoviesError(noErr);
  return static_cast<int32_t>(theTrack->id);
}

Movie GetTrackMovie(Track theTrack) {
  if (!theTrack) return SetMoviesError(invalidTrack), nullptr;
  SetMoviesError(noErr);
  return theTrack->movie;
}

TimeValue GetTrackDuration(Track theTrack) {
  if (!theTrack) return SetMoviesError(invalidTrack), 0;
  SetMoviesError(noErr);
  return Clamp32(theTrack->Duration());
}

Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType) {
  if (!theTrack) return SetMoviesError(invalidTrack), nullptr;
  if (theTrack->media) return SetMoviesError(invalidTrack), nullptr;
  if (timeScale <= 0) return SetMoviesError(paramErr), nullptr;
  std::string path;
  if (dataRef) {
    if (dataRefType != kAliasDataHandlerType) return SetMoviesError(cantFindHandler), nullptr;
    if (!DataRefPath(dataRef, &path)) return SetMoviesError(invalidDataRef), nullptr;
  }
  auto media = std::unique_ptr<MediaRecord>(new (std::nothrow) MediaRecord);
  if (!media) return SetMoviesError(memFullErr), nullptr;
  media->track = theTrack;
  media->type = mediaType;
  media->timeScale = timeScale;
  media->creationTime = MovieClockNow();
  media->handler.mediaType = mediaType;
  if (!path.empty()) DataRefForPath(*media, path);
  theTrack->media = std::move(media);
  SetMoviesError(noErr);
  return theTrack->media.get();
}

Media GetTrackMedia(Track theTrack) {
  if (!theTrack) return SetMoviesError(invalidTrack), nullptr;
  SetMoviesError(theTrack->media ? OSErr{noErr} : OSErr{invalidMedia});
  return theTrack->media.get();
}

Track GetMediaTrack(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), nullptr;
  SetMoviesError(noErr);
  return theMedia->track;
}

TimeScale GetMediaTimeScale(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), 0;
  SetMoviesError(noErr);
  return theMedia->timeScale;
}

TimeValue GetMediaDuration(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), 0;
  SetMoviesError(noErr);
  return Clamp32(theMedia->Duration());
}

int32_t GetMediaSampleCount(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), 0;
  SetMoviesError(noErr);
  return static_cast<int32_t>(std::min<uint64_t>(theMedia->SampleCount(), INT32_MAX));
}

MediaHandler GetMediaHandler(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), nullptr;
  SetMoviesError(noErr);
  return &theMedia->handler;
}

OSErr BeginMediaEdits(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  theMedia->editing = true;
  return SetMoviesError(noErr);
}

OSErr EndMediaEdits(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  theMedia->editing = false;
  return SetMoviesError(noErr);
}

OSErr SetMediaPreferredChunkSize(Media theMedia, int32_t maxChunkSize) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  if (maxChunkSize < 0) return SetMoviesError(paramErr);
  theMedia->preferredChunkSize = maxChunkSize;
  return SetMoviesError(noErr);
}

OSErr GetMediaPreferredChunkSize(Media theMedia, int32_t* maxChunkSize) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  if (!maxChunkSize) return SetMoviesError(paramErr);
  *maxChunkSize = theMedia->preferredChunkSize;
  return SetMoviesError(noErr);
}

namespace {

bool HasDisplayOffsets(const MediaRecord& media) {
  return std::any_of(media.runs.begin(), media.runs.end(), [](const SampleRun& r) { return r.displayOffset != 0; });
}

// Display start and end in media time.
void DisplayRange(const MediaRecord& media, int64_t* start, int64_t* end) {
  if (!HasDisplayOffsets(media)) {
    *start = 0;
    *end = media.Duration();
    return;
  }
  int64_t decode = 0;
  *start = INT64_MAX;
  *end = INT64_MIN;
  for (const SampleRun& run : media.runs) {
    if (run.count == 0) continue;
    const int64_t first = decode + run.displayOffset;
    const int64_t last = decode + int64_t{run.count - 1} * run.duration + run.displayOffset;
    *start = std::min(*start, first);
    *end = std::max(*end, last + run.duration);
    decode += int64_t{run.count} * run.duration;
  }
  if (*start > *end) *start = *end = 0;
}

}  // namespace

TimeValue64 GetMediaDisplayStartTime(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), 0;
  int64_t start, end;
  DisplayRange(*theMedia, &start, &end);
  SetMoviesError(noErr);
  return start;
}

TimeValue64 GetMediaDisplayEndTime(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), 0;
  int64_t start, end;
  DisplayRange(*theMedia, &start, &end);
  SetMoviesError(noErr);
  return end;
}

TimeValue64 GetMediaDisplayDuration(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), 0;
  int64_t start, end;
  DisplayRange(*theMedia, &start, &end);
  SetMoviesError(noErr);
  return end - start;
}

OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate) {
  if (!theTrack) return SetMoviesError(invalidTrack);
  MediaRecord* media = theTrack->media.get();
  if (!media) return SetMoviesError(invalidMedia);
  int64_t displayStart, displayEnd;
  DisplayRange(*media, &displayStart, &displayEnd);
  if (mediaRate == 0 || mediaDuration < 0 || mediaTime < std::min<int64_t>(0, displayStart) ||
      int64_t{mediaTime} + mediaDuration > std::max(media->Duration(), displayEnd))
    return SetMoviesError(badEditList);
  if (mediaDuration == 0) return SetMoviesError(noErr);
  EditRecord edit;
  edit.mediaTime = mediaTime;
  edit.rate = mediaRate;
  // Rounded up: an edit a fraction of a movie unit short would end every reader's play before the media's last
  // samples (an audio media counts in samples, far finer than the movie's units).
  edit.trackDuration = ScaleTimeUp(mediaDuration, theTrack->movie->timeScale, media->timeScale);
  if (edit.trackDuration <= 0) edit.trackDuration = 1;

  const int64_t trackEnd = theTrack->Duration();
  const int64_t start = trackStart < 0 ? trackEnd : trackStart;
  std::vector<EditRecord>& edits = theTrack->edits;
  if (start >= trackEnd) {
    if (start > trackEnd) edits.push_back(EditRecord{start - trackEnd, -1, fixed1});
    edits.push_back(edit);
    return SetMoviesError(noErr);
  }
  // Split the edit that holds start, then insert before the second part.
  int64_t at = 0;
  for (size_t i = 0; i < edits.size(); ++i) {
    if (start < at + edits[i].trackDuration) {
      const int64_t into = start - at;
      if (into > 0) {
        EditRecord tail = edits[i];
        tail.trackDuration -= into;
        if (tail.mediaTime >= 0) {
          const int64_t mediaInto = ScaleTime(into, media->timeScale, theTrack->movie->timeScale);
          tail.mediaTime += static_cast<int64_t>(static_cast<double>(mediaInto) * tail.rate / fixed1);
        }
        edits[i].trackDuration = into;
        edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        ++i;
      }
      edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(i), edit);
      return SetMoviesError(noErr);
    }
    at += edits[i].trackDuration;
  }
  edits.push_back(edit);
  return SetMoviesError(noErr);
}

void SetTrackEnabled(Track theTrack, Boolean isEnabled) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  theTrack->enabled = isEnabled != 0;
  SetMoviesError(noErr);
}

Boolean GetTrackEnabled(Track theTrack) {
  if (!theTrack) return SetMoviesError(invalidTrack), 0;
  SetMoviesError(noErr);
  return theTrack->enabled;
}

void SetTrackVolume(Track theTrack, ShortFixed volume) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  theTrack->volume = volume;
  SetMoviesError(noErr);
}

ShortFixed GetTrackVolume(Track theTrack) {
  if (!theTrack) return SetMoviesError(invalidTrack), 0;
  SetMoviesError(noErr);
  return theTrack->volume;
}

void GetTrackDimensions(Track theTrack, Fixed* width, Fixed* height) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  if (width) *width = theTrack->width;
  if (height) *height = theTrack->height;
  SetMoviesError(noErr);
}

void SetTrackDimensions(Track theTrack, Fixed width, Fixed height) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  if (width < 0 || height < 0) return void(SetMoviesError(paramErr));
  theTrack->width = width;
  theTrack->height = height;
  SetMoviesError(noErr);
}

void GetTrackMatrix(Track theTrack, MatrixRecord* matrix) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  if (!matrix) return void(SetMoviesError(paramErr));
  *matrix = theTrack->matrix;
  SetMoviesError(noErr);
}

void SetTrackMatrix(Track theTrack, const MatrixRecord* matrix) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  if (matrix)
    theTrack->matrix = *matrix;
  else
    SetIdentity(theTrack->matrix);
  SetMoviesError(noErr);
}

void SetTrackLoadSettings(Track theTrack, TimeValue preloadTime, TimeValue preloadDuration, int32_t preloadFlags,
                          int32_t defaultHints) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  theTrack->load = LoadSettingsRecord{true, preloadTime, preloadDuration, preloadFlags, defaultHints};
  SetMoviesError(noErr);
}

void GetTrackLoadSettings(Track theTrack, TimeValue* preloadTime, TimeValue* preloadDuration, int32_t* preloadFlags,
                          int32_t* defaultHints) {
  if (!theTrack) return void(SetMoviesError(invalidTrack));
  if (preloadTime) *preloadTime = theTrack->load.preloadTime;
  if (preloadDuration) *preloadDuration = theTrack->load.preloadDuration;
  if (preloadFlags) *preloadFlags = theTrack->load.preloadFlags;
  if (defaultHints) *defaultHints = theTrack->load.defaultHints;
  SetMoviesError(noErr);
}

OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, int32_t* addedIndex) {
  if (!theTrack || !refTrack) return SetMoviesError(invalidTrack);
  if (refTrack->movie != theTrack->movie || refTrack == theTrack) return SetMoviesError(paramErr);
  auto it = std::find_if(theTrack->references.begin(), theTrack->references.end(),
                         [refType](const TrackReferenceRecord& r) { return r.type == refType; });
  if (it == theTrack->references.end()) {
    theTrack->references.push_back(TrackReferenceRecord{refType, {}});
    it = theTrack->references.end() - 1;
  }
  auto place = std::find(it->trackIDs.begin(), it->trackIDs.end(), refTrack->id);
  if (place == it->trackIDs.end()) place = it->trackIDs.insert(place, refTrack->id);
  if (addedIndex) *addedIndex = static_cast<int32_t>(place - it->trackIDs.begin()) + 1;
  return SetMoviesError(noErr);
}

int32_t GetTrackReferenceCount(Track theTrack, OSType refType) {
  if (!theTrack) return SetMoviesError(invalidTrack), 0;
  SetMoviesError(noErr);
  for (const TrackReferenceRecord& r : theTrack->references)
    if (r.type == refType) return static_cast<int32_t>(r.trackIDs.size());
  return 0;
}

Track GetTrackReference(Track theTrack, OSType refType, int32_t index) {
  if (!theTrack) return SetMoviesError(invalidTrack), nullptr;
  for (const TrackReferenceRecord& r : theTrack->references) {
    if (r.type != refType || index < 1 || static_cast<size_t>(index) > r.trackIDs.size()) continue;
    for (auto& track : theTrack->movie->tracks)
      if (track->id == r.trackIDs[index - 1]) return SetMoviesError(noErr), track.get();
  }
  return SetMoviesError(noErr), nullptr;
}

void SetIdentityMatrix(MatrixRecord* matrix) {
  if (matrix) SetIdentity(*matrix);
}

void TranslateMatrix(MatrixRecord* m, Fixed deltaH, Fixed deltaV) {
  if (!m) return;
  m->matrix[2][0] += deltaH;
  m->matrix[2][1] += deltaV;
}

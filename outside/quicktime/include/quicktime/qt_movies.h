// The movie toolbox: movies, tracks and media, their time scales, edits, geometry, enable flags, volumes,
// load settings, references and the audio channel layout property.
//
// Calls that make something return it, or null with the reason in GetMoviesError(); the others return their
// result and set GetMoviesError() to it too. The last error is kept per thread. A movie and everything in it
// is used by one thread at a time.
//
// Durations: a media's duration is the sum of its samples' durations, in the media's time scale; a track's
// is the sum of its edits, and the movie's the longest track's, in the movie's time scale. Values that need
// more than 32 bits are kept whole inside (and written as 64-bit fields) but the 32-bit calls see them cut to
// 0x7FFFFFFF.
#pragma once

#include "quicktime/qt_components.h"
#include "quicktime/qt_types.h"

struct MovieRecord;
typedef MovieRecord* Movie;
struct TrackRecord;
typedef TrackRecord* Track;
struct MediaRecord;
typedef MediaRecord* Media;
typedef ComponentInstance MediaHandler;

constexpr OSType VideoMediaType = 0x76696465;      // 'vide'
constexpr OSType SoundMediaType = 0x736F756E;      // 'soun'
constexpr OSType TimeCodeMediaType = 0x746D6364;   // 'tmcd'
constexpr OSType kTrackReferenceTimeCode = 0x746D6364;   // 'tmcd'

constexpr ShortFixed kNoVolume = 0;
constexpr ShortFixed kFullVolume = 0x0100;

// NewMovie flags: none are needed; every movie is active.
constexpr int32_t newMovieActive = 1 << 0;

// GetMovieIndTrackType flags.
constexpr int32_t movieTrackMediaType = 1 << 0;
constexpr int32_t movieTrackCharacteristic = 1 << 1;
constexpr int32_t movieTrackEnabledOnly = 1 << 2;

// Track load settings.
constexpr int32_t preloadAlways = 1 << 0;
constexpr int32_t preloadOnlyIfEnabled = 1 << 1;
constexpr int32_t hintsHighQuality = 1 << 8;

// Track properties: the audio channel layout ('audi', 'tlay', an AudioChannelLayout of qt_descriptions.h).
typedef OSType QTPropertyClass;
typedef OSType QTPropertyID;
typedef OSType QTPropertyValueType;
typedef void* QTPropertyValuePtr;
typedef const void* ConstQTPropertyValuePtr;
typedef uint32_t QTPropertyFlags;
constexpr QTPropertyClass kQTPropertyClass_Audio = 0x61756469;   // 'audi'
constexpr QTPropertyID kQTAudioPropertyID_ChannelLayout = 0x746C6179;   // 'tlay'
constexpr QTPropertyValueType kQTPropertyTypeChannelLayout = 0x636C6179;   // 'clay'
constexpr QTPropertyFlags kComponentPropertyFlagCanSetNow = 1 << 0;
constexpr QTPropertyFlags kComponentPropertyFlagCanGetNow = 1 << 3;

OSErr GetMoviesError();

// An empty movie, time scale 600.
Movie NewMovie(int32_t flags);
// Frees the movie with its tracks, media and samples kept in memory.
void DisposeMovie(Movie theMovie);

TimeScale GetMovieTimeScale(Movie theMovie);
// Converts the movie-time durations of every edit to the new scale (rounded to the nearest unit).
void SetMovieTimeScale(Movie theMovie, TimeScale timeScale);
TimeValue GetMovieDuration(Movie theMovie);
int32_t GetMovieTrackCount(Movie theMovie);
// Tracks counted from 1 in the order they were made.
Track GetMovieIndTrack(Movie theMovie, int32_t index);
// The index-th track (from 1) whose media type is trackType (movieTrackMediaType; characteristics are not
// supported); with movieTrackEnabledOnly only enabled tracks count. Null with trackNotInMovie when none.
Track GetMovieIndTrackType(Movie theMovie, int32_t index, OSType trackType, int32_t flags);

// A new track with the next track ID, enabled, identity matrix, no edits; width and height 16.16.
Track NewMovieTrack(Movie theMovie, Fixed width, Fixed height, ShortFixed trackVolume);
// Removes the track, its media and samples from the movie; the references of other tracks to it go with it.
void DisposeMovieTrack(Track theTrack);
int32_t GetTrackID(Track theTrack);
Movie GetTrackMovie(Track theTrack);
TimeValue GetTrackDuration(Track theTrack);

// The track's media of mediaType ('vide', 'soun', 'tmcd'; others get a plain handler) with its own time
// scale. dataRef (an 'alis' reference, copied) names the file its samples are in; without one the media uses
// the movie's default: the file the movie was read from, else memory (samples added with AddMediaSample are
// kept there until the movie is stored). A track has one media: invalidTrack for a second one.
Media NewTrackMedia(Track theTrack, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType);
Media GetTrackMedia(Track theTrack);
Track GetMediaTrack(Media theMedia);
TimeScale GetMediaTimeScale(Media theMedia);
TimeValue GetMediaDuration(Media theMedia);
int32_t GetMediaSampleCount(Media theMedia);
// The media's handler (its display options for 'tmcd', qt_timecode.h); owned by the media.
MediaHandler GetMediaHandler(Media theMedia);
// Samples are added whether or not edits were begun; the calls mark the media as being edited.
OSErr BeginMediaEdits(Media theMedia);
OSErr EndMediaEdits(Media theMedia);
// The hint for chunk sizes; samples keep the chunks they were given, so it is only stored.
OSErr SetMediaPreferredChunkSize(Media theMedia, int32_t maxChunkSize);
OSErr GetMediaPreferredChunkSize(Media theMedia, int32_t* maxChunkSize);
// With display offsets (ctts), display times run from the smallest decode time + offset to the largest
// decode time + offset + duration; without them from 0 for the media's duration.
TimeValue64 GetMediaDisplayStartTime(Media theMedia);
TimeValue64 GetMediaDisplayEndTime(Media theMedia);
TimeValue64 GetMediaDisplayDuration(Media theMedia);

// Inserts mediaDuration units (media time) from mediaTime into the track at trackStart (movie time; -1 or
// the track's end appends), as one edit at mediaRate, shifting later edits. A gap before trackStart becomes an
// empty edit. The edit's length in movie time is the media duration scaled to the movie's time scale,
// rounded. badEditList for a mediaTime/duration outside the media or a rate of 0.
OSErr InsertMediaIntoTrack(Track theTrack, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate);

void SetTrackEnabled(Track theTrack, Boolean isEnabled);
Boolean GetTrackEnabled(Track theTrack);
void SetTrackVolume(Track theTrack, ShortFixed volume);
ShortFixed GetTrackVolume(Track theTrack);
void GetTrackDimensions(Track theTrack, Fixed* width, Fixed* height);
void SetTrackDimensions(Track theTrack, Fixed width, Fixed height);
void GetTrackMatrix(Track theTrack, MatrixRecord* matrix);
void SetTrackMatrix(Track theTrack, const MatrixRecord* matrix);
// Stored in the track's 'load' atom.
void SetTrackLoadSettings(Track theTrack, TimeValue preloadTime, TimeValue preloadDuration, int32_t preloadFlags,
                          int32_t defaultHints);
void GetTrackLoadSettings(Track theTrack, TimeValue* preloadTime, TimeValue* preloadDuration,
                          int32_t* preloadFlags, int32_t* defaultHints);

// Adds refTrack (of the same movie) to theTrack's references of refType ('tref'); *addedIndex (from 1) is its
// place there. A track already referenced keeps its place.
OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, int32_t* addedIndex);
int32_t GetTrackReferenceCount(Track theTrack, OSType refType);
Track GetTrackReference(Track theTrack, OSType refType, int32_t index);

// The audio channel layout of a sound track. Without one set, a layout by tag follows from the channel count
// of the media's last sample description (mono, stereo, else discrete in order), 12 bytes; kQTPropertyNotSupportedErr
// for other tracks and properties. A layout set is kept whole (its channel descriptions too) and written as
// the 'chan' extension of the media's sound descriptions.
OSErr QTGetTrackPropertyInfo(Track inTrack, QTPropertyClass inPropClass, QTPropertyID inPropID,
                             QTPropertyValueType* outPropType, ByteCount* outPropValueSize,
                             QTPropertyFlags* outPropertyFlags);
OSErr QTGetTrackProperty(Track inTrack, QTPropertyClass inPropClass, QTPropertyID inPropID,
                         ByteCount inPropValueSize, QTPropertyValuePtr outPropValueAddress,
                         ByteCount* outPropValueSizeUsed);
OSErr QTSetTrackProperty(Track inTrack, QTPropertyClass inPropClass, QTPropertyID inPropID,
                         ByteCount inPropValueSize, ConstQTPropertyValuePtr inPropValueAddress);

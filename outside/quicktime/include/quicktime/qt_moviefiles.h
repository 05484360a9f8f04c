// Movie files: opened by their FSSpec record, read into a movie, updated in place, flattened into a
// self-contained copy. A movie file is read as outside input: every atom is checked against the bytes that
// are there, and a movie resource that does not fit is refused (badPublicMovieAtom) with nothing made.
#pragma once

#include "quicktime/qt_movies.h"
#include "quicktime/qt_types.h"

// A file by its native full path. This layer keeps the whole path here (up to 1023 bytes), not a volume,
// folder and name.
struct FSSpec {
  int16_t vRefNum;
  int32_t parID;
  char path[1024];
};

constexpr int8_t fsRdPerm = 1;
constexpr int8_t fsWrPerm = 2;
constexpr int8_t fsRdWrPerm = 3;

constexpr int16_t movieInDataForkResID = -1;

// NewMovieFromFile flags: movies are always active; references that do not resolve are never asked about.
constexpr int16_t newMovieDontResolveDataRefs = 1 << 1;
constexpr int16_t newMovieDontAskUnresolvedDataRefs = 1 << 2;

// FlattenMovieData flags. The movie always goes to the data fork (this file system has no other), so
// flattenAddMovieToDataFork is implied; flattenForceMovieResourceBeforeMovieData puts 'moov' before 'mdat'
// (fast start). Active-tracks-only, compression and data-reference targets are not supported (unimpErr).
constexpr int32_t flattenAddMovieToDataFork = 1 << 0;
constexpr int32_t flattenActiveTracksOnly = 1 << 2;
constexpr int32_t flattenDontInterleaveFlatten = 1 << 3;
constexpr int32_t flattenFSSpecPtrIsDataRefRecordPtr = 1 << 4;
constexpr int32_t flattenCompressMovieResource = 1 << 5;
constexpr int32_t flattenForceMovieResourceBeforeMovieData = 1 << 6;

// createMovieFileFlags of FlattenMovieData: without DeleteCurFile an existing file gives dupFNErr; there are
// no resource files, so DontCreateResFile changes nothing.
constexpr int32_t createMovieFileDeleteCurFile = static_cast<int32_t>(1u << 31);
constexpr int32_t createMovieFileDontCreateResFile = 1 << 28;

constexpr int16_t smSystemScript = -1;

// Fills the FSSpec; fnfErr when the file does not exist (the FSSpec is still valid, as for a
// file to be made), bdNamErr for a path of 1024 bytes or more.
OSErr NativePathNameToFSSpec(const char* inName, FSSpec* outFile, int32_t flags);

// Opens the file; *resRefNum identifies it until CloseMovieFile. fnfErr when missing, permErr when the
// operating system refuses.
OSErr OpenMovieFile(const FSSpec* fileSpec, int16_t* resRefNum, int8_t permission);
OSErr CloseMovieFile(int16_t resRefNum);

// Reads the first movie resource ('moov') of the open file into a new movie. Media whose data reference is
// the file itself (the 'alis' or 'url ' self reference) keep their samples there, as does any media added
// later without a data reference of its own. *resId (optional) receives movieInDataForkResID; resName and
// dataRefWasChanged may be null. noMovieFound when the file has no movie resource.
OSErr NewMovieFromFile(Movie* theMovie, int16_t resRefNum, int16_t* resId, StringPtr resName,
                       int16_t newMovieFlags, Boolean* dataRefWasChanged);

// Writes the movie's resource back into the file it was read from (opened with write permission, else
// wrPermErr). Samples kept in memory go first into an 'mdat' atom at the end of the file, then the new
// resource; the old one becomes a 'free' atom only once the new one is written, and on a write failure the
// file is cut back to its former end, so a failure leaves the file as it was. Media data must lie in that
// file (couldNotResolveDataRef otherwise); noMovieFound when the resource read is no longer where it was.
OSErr UpdateMovieResource(Movie theMovie, int16_t resRefNum, int16_t resId, ConstStr255Param resName);

// Writes a self-contained copy of the movie into theFile: 'ftyp', then 'moov' and 'mdat' (in that order with
// flattenForceMovieResourceBeforeMovieData, else 'mdat' first), every sample of every media copied into the
// one 'mdat' in the order the samples lie in their files, chunk offsets pointing at the copies (a 64-bit
// 'mdat' and 'co64' when needed). Returns the new movie, whose media refer to the new file; null with the
// reason in GetMoviesError() on failure, when the partial file is removed.
Movie FlattenMovieData(Movie theMovie, int32_t movieFlattenFlags, const FSSpec* theFile, OSType creator,
                       ScriptCode scriptTag, int32_t createMovieFileFlags);

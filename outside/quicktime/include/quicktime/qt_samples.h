// Samples of a media: added one call at a time (data kept in memory, or references to bytes already in the
// media's file) or as mutable sample tables (QuickTime 7's), which carry decode durations, display offsets
// and per-sample flags.
//
// What becomes of them in the movie resource: one 'stsd' entry per distinct sample description, 'stts' from
// the decode durations, 'ctts' only when a display offset is not 0, 'stss' only when a sample is not a sync
// sample (mediaSampleNotSync), 'stps' for partial sync samples, 'stsz' (one size when all are equal), and
// chunks ('stsc', 'stco', or 'co64' once an offset needs 64 bits) made of samples that lie back to back in the
// file with the same description.
//
// Sound: each sample of uncompressed sound is one sample frame lasting durationPerSample (1). For a sound
// description of version 1 with compression ID -2 (variable compression, such as AAC), each sample is one
// packet of samplesPerPacket frames: it lasts samplesPerPacket x durationPerSample, and its size is its own.
#pragma once

#include "quicktime/qt_corefoundation.h"
#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_movies.h"
#include "quicktime/qt_types.h"

typedef uint32_t MediaSampleFlags;
constexpr MediaSampleFlags mediaSampleNotSync = 1 << 0;
constexpr MediaSampleFlags mediaSamplePartialSync = 1 << 16;
constexpr MediaSampleFlags mediaSampleDroppable = 1 << 27;

struct SampleReference64Record {
  wide dataOffset;
  uint32_t dataSize;
  TimeValue durationPerSample;
  uint32_t numberOfSamples;
  int16_t sampleFlags;
};

// Copies size bytes from the handle at inOffset into the media (memory until the movie is stored). size is
// the bytes of all numberOfSamples samples, which are of equal size. *sampleTime (optional) receives the
// decode time of the first. The description is copied; one equal to a description the media already has is
// used again.
OSErr AddMediaSample(Media theMedia, Handle dataIn, int32_t inOffset, uint32_t size, TimeValue durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, int32_t numberOfSamples, int16_t sampleFlags,
                     TimeValue* sampleTime);
// A reference to size bytes at dataOffset of the media's data file, for numberOfSamples equal samples;
// dataNoDataRef for a media without a file (made without a data reference in a movie not read from one).
OSErr AddMediaSampleReference(Media theMedia, int32_t dataOffset, uint32_t size, TimeValue durationPerSample,
                              SampleDescriptionHandle sampleDescriptionH, int32_t numberOfSamples,
                              int16_t sampleFlags, TimeValue* sampleTime);
// The same for several references with 64-bit offsets, all with one description.
OSErr AddMediaSampleReferences64(Media theMedia, SampleDescriptionHandle sampleDescriptionH,
                                 int32_t numberOfSamples, SampleReference64Record* sampleRefs,
                                 TimeValue* sampleTime);

int32_t GetMediaSampleDescriptionCount(Media theMedia);
// A copy of the index-th (from 1) description into descH, which is resized to hold it; its dataRefIndex is the
// number of the media's data reference its samples lie in (0 for samples in memory or none).
void GetMediaSampleDescription(Media theMedia, int32_t index, SampleDescriptionHandle descH);

// Mutable sample tables.
struct QTSampleTableRecord;
typedef QTSampleTableRecord* QTMutableSampleTableRef;
typedef const QTSampleTableRecord* QTSampleTableRef;
typedef int64_t QTSampleDescriptionID;

// A new, empty table whose durations and offsets are in timeScale units (they must be the media's when the
// table is added to it). attributes must be null. Released with QTSampleTableRelease.
OSErr QTSampleTableCreateMutable(CFAllocatorRef allocator, TimeScale timescale, void* attributes,
                                 QTMutableSampleTableRef* newSampleTable);
void QTSampleTableRelease(QTSampleTableRef sampleTable);
// Copies a description into the table; *sampleDescriptionIDOut identifies it there. mediaSampleDescriptionIndex
// is accepted and not used: AddSampleTableToMedia matches descriptions to the media's by their bytes.
OSErr QTSampleTableAddSampleDescription(QTMutableSampleTableRef sampleTable, SampleDescriptionHandle descriptionH,
                                        int32_t mediaSampleDescriptionIndex,
                                        QTSampleDescriptionID* sampleDescriptionIDOut);
// Appends numberOfSamples samples of dataSize bytes each, back to back from dataOffset of the media's file,
// each lasting decodeDurationPerSample and displayed displayOffset after its decode time.
// *newSampleNumOut (optional) is the number (from 1) of the first in the table.
OSErr QTSampleTableAddSampleReferences(QTMutableSampleTableRef sampleTable, int64_t dataOffset, ByteCount dataSize,
                                       TimeValue64 decodeDurationPerSample, TimeValue64 displayOffset,
                                       int64_t numberOfSamples, MediaSampleFlags sampleFlags,
                                       QTSampleDescriptionID sampleDescriptionID, int64_t* newSampleNumOut);
int64_t QTSampleTableGetNumberOfSamples(QTSampleTableRef sampleTable);
// Adds the table's samples from startSampleNum (from 1) for numberOfSamples to the media; *sampleDecodeTimeOut
// (optional) is the decode time of the first. invalidSampleTable for a range outside the table.
OSErr AddSampleTableToMedia(Media theMedia, QTSampleTableRef sampleTable, int64_t startSampleNum,
                            int64_t numberOfSamples, TimeValue64* sampleDecodeTimeOut);

// Samples added to media one call at a time and through mutable sample tables.
#include "qt_movie_model.h"
#include "quicktime/qt_memory.h"
#include "quicktime/qt_samples.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// The media's samples as they were, to go back to when a call that adds several fails half-way (the last
// run may have grown by merging).
class CMediaCheckpoint {
 public:
  explicit CMediaCheckpoint(const MediaRecord& media)
      : m_runs(media.runs.size()), m_descriptions(media.descriptions.size()), m_memory(media.memory.size()) {
    if (!media.runs.empty()) m_last = media.runs.back();
  }
  void Restore(MediaRecord& media) const {
    media.runs.resize(m_runs);
    if (m_runs) media.runs.back() = m_last;
    media.descriptions.resize(m_descriptions);
    media.memory.resize(m_memory);
  }

 private:
  size_t m_runs;
  size_t m_descriptions;
  size_t m_memory;
  SampleRun m_last;
};

// Adds numberOfSamples equal samples of size bytes in all, described by the handle.
OSErr AddSamples(MediaRecord& media, uint64_t offset, uint32_t source, uint64_t size, int64_t durationPerSample,
                 SampleDescriptionHandle descH, int64_t numberOfSamples, uint32_t flags, int32_t displayOffset,
                 TimeValue* sampleTime) {
  const uint8_t* bytes;
  size_t descSize;
  if (!DescriptionBytes(reinterpret_cast<Handle>(descH), &bytes, &descSize)) return invalidSampleDescription;
  if (numberOfSamples <= 0 || numberOfSamples > UINT32_MAX || durationPerSample < 0 ||
      size % static_cast<uint64_t>(numberOfSamples) != 0)
    return paramErr;
  const uint64_t each = size / static_cast<uint64_t>(numberOfSamples);
  if (each > UINT32_MAX) return paramErr;
  const int64_t start = media.Duration();
  const uint32_t description = FindOrAddDescription(media, bytes, descSize);
  if (description == 0) return invalidSampleDescription;
  const int64_t duration = durationPerSample * PacketFrames(media.type, media.descriptions[description - 1]);
  if (duration > UINT32_MAX) return invalidDuration;
  SampleRun run;
  run.offset = offset;
  run.count = static_cast<uint32_t>(numberOfSamples);
  run.size = static_cast<uint32_t>(each);
  run.duration = static_cast<uint32_t>(duration);
  run.displayOffset = displayOffset;
  run.flags = flags;
  run.description = description;
  run.source = source;
  try {
    AppendRun(media, run);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  if (sampleTime) *sampleTime = static_cast<TimeValue>(std::min<int64_t>(start, INT32_MAX));
  return noErr;
}

// The data reference number of the media's file for references, or 0 when it has none.
uint32_t ReferenceSource(MediaRecord& media) {
  const std::string path = MediaDataPath(media);
  return path.empty() ? 0 : DataRefForPath(media, path);
}

}  // namespace

OSErr AddMediaSample(Media theMedia, Handle dataIn, int32_t inOffset, uint32_t size, TimeValue durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, int32_t numberOfSamples, int16_t sampleFlags,
                     TimeValue* sampleTime) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  if (!dataIn || !*dataIn || inOffset < 0 || uint64_t{static_cast<uint32_t>(inOffset)} + size >
                                                   static_cast<uint64_t>(GetHandleSize(dataIn)))
    return SetMoviesError(paramErr);
  MediaRecord& media = *theMedia;
  const CMediaCheckpoint checkpoint(media);
  const size_t at = media.memory.size();
  try {
    media.memory.insert(media.memory.end(), *dataIn + inOffset, *dataIn + inOffset + size);
  } catch (const std::bad_alloc&) {
    return SetMoviesError(memFullErr);
  }
  const OSErr result = AddSamples(media, at, 0, size, durationPerSample, sampleDescriptionH, numberOfSamples,
                                  static_cast<uint16_t>(sampleFlags), 0, sampleTime);
  if (result != noErr) checkpoint.Restore(media);
  return SetMoviesError(result);
}

OSErr AddMediaSampleReference(Media theMedia, int32_t dataOffset, uint32_t size, TimeValue durationPerSample,
                              SampleDescriptionHandle sampleDescriptionH, int32_t numberOfSamples,
                              int16_t sampleFlags, TimeValue* sampleTime) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  if (dataOffset < 0) return SetMoviesError(paramErr);
  const CMediaCheckpoint checkpoint(*theMedia);
  const uint32_t source = ReferenceSource(*theMedia);
  if (!source) return SetMoviesError(dataNoDataRef);
  const OSErr result = AddSamples(*theMedia, static_cast<uint64_t>(dataOffset), source, size, durationPerSample,
                                  sampleDescriptionH, numberOfSamples, static_cast<uint16_t>(sampleFlags), 0,
                                  sampleTime);
  if (result != noErr) checkpoint.Restore(*theMedia);
  return SetMoviesError(result);
}

OSErr AddMediaSampleReferences64(Media theMedia, SampleDescriptionHandle sampleDescriptionH, int32_t numberOfSamples,
                                 SampleReference64Record* sampleRefs, TimeValue* sampleTime) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  if (numberOfSamples < 0 || (!sampleRefs && numberOfSamples > 0)) return SetMoviesError(paramErr);
  const uint32_t source = ReferenceSource(*theMedia);
  if (!source) return SetMoviesError(dataNoDataRef);
  const CMediaCheckpoint checkpoint(*theMedia);
  for (int32_t i = 0; i < numberOfSamples; ++i) {
    const SampleReference64Record& r = sampleRefs[i];
    const int64_t offset = (int64_t{r.dataOffset.hi} << 32) | r.dataOffset.lo;
    TimeValue time = 0;
    OSErr result = offset < 0 ? OSErr{paramErr}
                              : AddSamples(*theMedia, static_cast<uint64_t>(offset), source, r.dataSize,
                                           r.durationPerSample, sampleDescriptionH, r.numberOfSamples,
                                           static_cast<uint16_t>(r.sampleFlags), 0, &time);
    if (result != noErr) {
      checkpoint.Restore(*theMedia);   // all or nothing
      return SetMoviesError(result);
    }
    if (i == 0 && sampleTime) *sampleTime = time;
  }
  return SetMoviesError(noErr);
}

int32_t GetMediaSampleDescriptionCount(Media theMedia) {
  if (!theMedia) return SetMoviesError(invalidMedia), 0;
  SetMoviesError(noErr);
  return static_cast<int32_t>(theMedia->descriptions.size());
}

void GetMediaSampleDescription(Media theMedia, int32_t index, SampleDescriptionHandle descH) {
  if (!theMedia) return void(SetMoviesError(invalidMedia));
  if (index < 1 || static_cast<size_t>(index) > theMedia->descriptions.size())
    return void(SetMoviesError(invalidSampleDescIndex));
  if (!descH) return void(SetMoviesError(nilHandleErr));
  const std::vector<uint8_t>& bytes = theMedia->descriptions[index - 1];
  const auto h = reinterpret_cast<Handle>(descH);
  if (const OSErr error = SetHandleSize(h, static_cast<Size>(bytes.size()))) return void(SetMoviesError(error));
  std::memcpy(*h, bytes.data(), bytes.size());
  // The data reference its samples lie in, as a stored description names it.
  for (const SampleRun& run : theMedia->runs) {
    if (run.description != static_cast<uint32_t>(index)) continue;
    (*descH)->dataRefIndex = static_cast<int16_t>(run.source);
    break;
  }
  SetMoviesError(noErr);
}

struct QTSampleTableRecord {
  TimeScale timeScale;
  std::vector<std::vector<uint8_t>> descriptions;
  struct Sample {
    int64_t offset;
    uint32_t size;
    int64_t duration;
    int64_t displayOffset;
    uint32_t flags;
    QTSampleDescriptionID description;
    int64_t count;
  };
  std::vector<Sample> references;   // each for count equal samples
  int64_t sampleCount = 0;
};

OSErr QTSampleTableCreateMutable(CFAllocatorRef, TimeScale timescale, void* attributes,
                                 QTMutableSampleTableRef* newSampleTable) {
  if (!newSampleTable) return paramErr;
  *newSampleTable = nullptr;
  if (timescale <= 0 || attributes) return paramErr;
  *newSampleTable = new (std::nothrow) QTSampleTableRecord{timescale, {}, {}, 0};
  return *newSampleTable ? noErr : memFullErr;
}

void QTSampleTableRelease(QTSampleTableRef sampleTable) { delete sampleTable; }

OSErr QTSampleTableAddSampleDescription(QTMutableSampleTableRef sampleTable, SampleDescriptionHandle descriptionH,
                                        int32_t, QTSampleDescriptionID* sampleDescriptionIDOut) {
  if (!sampleTable || !sampleDescriptionIDOut) return paramErr;
  const uint8_t* bytes;
  size_t size;
  if (!DescriptionBytes(reinterpret_cast<Handle>(descriptionH), &bytes, &size)) return invalidSampleDescription;
  try {
    sampleTable->descriptions.emplace_back(bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  *sampleDescriptionIDOut = static_cast<QTSampleDescriptionID>(sampleTable->descriptions.size());
  return noErr;
}

OSErr QTSampleTableAddSampleReferences(QTMutableSampleTableRef sampleTable, int64_t dataOffset, ByteCount dataSize,
                                       TimeValue64 decodeDurationPerSample, TimeValue64 displayOffset,
                                       int64_t numberOfSamples, MediaSampleFlags sampleFlags,
                                       QTSampleDescriptionID sampleDescriptionID, int64_t* newSampleNumOut) {
  if (!sampleTable) return paramErr;
  if (dataOffset < 0 || numberOfSamples <= 0 || numberOfSamples > UINT32_MAX || decodeDurationPerSample < 0 ||
      decodeDurationPerSample > UINT32_MAX || displayOffset < INT32_MIN || displayOffset > INT32_MAX ||
      sampleDescriptionID < 1 || static_cast<size_t>(sampleDescriptionID) > sampleTable->descriptions.size())
    return paramErr;
  try {
    sampleTable->references.push_back(QTSampleTableRecord::Sample{dataOffset, dataSize, decodeDurationPerSample,
                                                                  displayOffset, sampleFlags, sampleDescriptionID,
                                                                  numberOfSamples});
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  if (newSampleNumOut) *newSampleNumOut = sampleTable->sampleCount + 1;
  sampleTable->sampleCount += numberOfSamples;
  return noErr;
}

int64_t QTSampleTableGetNumberOfSamples(QTSampleTableRef sampleTable) {
  return sampleTable ? sampleTable->sampleCount : 0;
}

OSErr AddSampleTableToMedia(Media theMedia, QTSampleTableRef sampleTable, int64_t startSampleNum,
                            int64_t numberOfSamples, TimeValue64* sampleDecodeTimeOut) {
  if (!theMedia) return SetMoviesError(invalidMedia);
  if (!sampleTable || sampleTable->timeScale != theMedia->timeScale) return SetMoviesError(paramErr);
  if (startSampleNum < 1 || numberOfSamples < 0 || startSampleNum - 1 > sampleTable->sampleCount - numberOfSamples)
    return SetMoviesError(invalidSampleTable);
  MediaRecord& media = *theMedia;
  const uint32_t source = ReferenceSource(media);
  if (!source) return SetMoviesError(dataNoDataRef);
  const int64_t start = media.Duration();
  const CMediaCheckpoint checkpoint(media);
  OSErr result = noErr;
  try {
    // The table's descriptions, matched to the media's by their bytes.
    std::vector<uint32_t> mediaIndex;
    for (const auto& d : sampleTable->descriptions) mediaIndex.push_back(FindOrAddDescription(media, d.data(), d.size()));
    int64_t first = 1;
    for (const auto& r : sampleTable->references) {
      const int64_t last = first + r.count - 1;
      const int64_t from = std::max(first, startSampleNum), to = std::min(last, startSampleNum + numberOfSamples - 1);
      if (from <= to) {
        SampleRun run;
        run.offset = static_cast<uint64_t>(r.offset) + static_cast<uint64_t>(from - first) * r.size;
        run.count = static_cast<uint32_t>(to - from + 1);
        run.size = r.size;
        run.duration = static_cast<uint32_t>(r.duration);
        run.displayOffset = static_cast<int32_t>(r.displayOffset);
        run.flags = r.flags;
        run.description = mediaIndex[static_cast<size_t>(r.description - 1)];
        run.source = source;
        if (run.description == 0) {
          result = invalidSampleDescription;
          break;
        }
        AppendRun(media, run);
      }
      first = last + 1;
    }
  } catch (const std::bad_alloc&) {
    result = memFullErr;
  }
  if (result != noErr) {
    checkpoint.Restore(media);
    return SetMoviesError(result);
  }
  if (sampleDecodeTimeOut) *sampleDecodeTimeOut = start;
  return SetMoviesError(noErr);
}

#include "QTTimeCode.h"

#include "MovieTiming.h"
#include "WriterTrace.h"

#include "quicktime/qt_endian.h"
#include "quicktime/qt_fonts.h"
#include "quicktime/qt_matrix.h"
#include "quicktime/qt_memory.h"
#include "quicktime/qt_moviefiles.h"
#include "quicktime/qt_samples.h"
#include "quicktime/qt_timecode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr LONG kTimeCodeTrackHeight = 20;
constexpr LONG kMinimumTextHeight = 18;
constexpr int16_t kNewMovieFlags = newMovieActive | newMovieDontAskUnresolvedDataRefs;

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugTrace(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

// Owns a handle.
struct CHandleHolder {
  explicit CHandleHolder(Handle h) : handle(h) {}
  ~CHandleHolder() { DisposeHandle(handle); }
  CHandleHolder(const CHandleHolder&) = delete;
  CHandleHolder& operator=(const CHandleHolder&) = delete;
  Handle handle;
};

}  // namespace

CSrcTimeCodeArray::CSrcTimeCodeArray(int capacity) : m_growth(capacity > 0 ? static_cast<size_t>(capacity) : 1) {
  try {
    m_entries.reserve(m_growth);
    m_hasStorage = TRUE;
  } catch (const std::bad_alloc&) {
    WriterTrace("CSrcTimeCodeArray::CSrcTimeCodeArray() : E_OUTOFMEMORY\n");
  }
}

int CSrcTimeCodeArray::Add(const TimecodeRecord& record, LONGLONG sampleTime) {
  if (!m_hasStorage) return -1;
  try {
    if (m_entries.size() + 1 >= m_entries.capacity()) m_entries.reserve(m_entries.capacity() + m_growth);
    m_entries.push_back(SrcTimeCodeEntry{record, sampleTime});
  } catch (const std::bad_alloc&) {
    WriterTrace("CSrcTimeCodeArray::Add() : E_OUTOFMEMORY\n");
    return -1;
  }
  return static_cast<int>(m_entries.size()) - 1;
}

const SrcTimeCodeEntry* CSrcTimeCodeArray::Get(int index) const {
  if (index < 0 || index >= GetCount()) {
    WriterTrace("CSrcTimeCodeArray::Get() : the index %d is invalid (array size = %d)\n", index, GetCount());
    return nullptr;
  }
  return &m_entries[static_cast<size_t>(index)];
}

CQTTimeCode::CQTTimeCode() = default;

LONG CQTTimeCode::GetDefinitionFlags() const {
  if (!m_useTimeCodeFields) return tcCounter;
  return (m_dropFrame ? tcDropFrame : 0) | (m_negativeTimes ? tcNegTimesOK : 0) | (m_maxHours24 ? tc24HourMax : 0);
}

OSErr CQTTimeCode::AddTimeCodeToMovieFile(const char* path, const CSrcTimeCodeArray* pArray, double frameRate) {
  if (!pArray) return invalidHandler;
  if (!path) return paramErr;
  FSSpec spec;
  OSErr result = NativePathNameToFSSpec(path, &spec, 0);
  int16_t refNum = 0;
  if (result == noErr) result = OpenMovieFile(&spec, &refNum, fsRdWrPerm);
  if (result != noErr) {
    WriterTrace("CQTTimeCode::AddTimeCodeToMovieFile() : error opening movie file\n");
    return result;
  }
  Movie movie = nullptr;
  int16_t resId = 0;
  result = NewMovieFromFile(&movie, refNum, &resId, nullptr, kNewMovieFlags, nullptr);
  if (result != noErr) {
    WriterTrace("CQTTimeCode::AddTimeCodeToMovieFile() : error loading movie from file\n");
  } else if ((result = AddTimeCodeToMovie(movie, VideoMediaType, pArray, frameRate)) != noErr) {
    WriterTrace("CQTTimeCode::AddTimeCodeToMovieFile() : AddTimeCodeToMovie() failed\n");
  } else if ((result = UpdateMovieResource(movie, refNum, resId, nullptr)) != noErr) {
    WriterTrace("CQTTimeCode::AddTimeCodeToMovieFile() : UpdateMovieResource() failed\n");
  }
  const OSErr closed = CloseMovieFile(refNum);
  if (result == noErr) result = closed;
  DisposeMovie(movie);
  return result;
}

OSErr CQTTimeCode::AddTimeCodeToMovie(Movie movie, OSType trackType, const CSrcTimeCodeArray* pArray, double frameRate) {
  if (!pArray) return invalidHandler;
  if (!movie) return invalidMovie;
  const SrcTimeCodeEntry zero;
  std::vector<const SrcTimeCodeEntry*> entries;
  for (int i = 0; i < pArray->GetCount(); ++i) entries.push_back(pArray->Get(i));
  if (entries.empty()) entries.push_back(&zero);

  WriterTrace("CQTTimeCode::AddTimeCodeToMovie() : source frame rate = %f\n", frameRate);
  MovieTiming timing;
  if (FAILED(MovieTimingForRate(frameRate, &timing))) return paramErr;
  m_timeScale = timing.timeScale;
  m_frameDuration = timing.frameDuration;
  m_framesPerSecond = timing.timecodeFrames;
  // Drop-frame counting is the source timecode's, where the rate allows it.
  m_dropFrame = entries.front()->record.dropFrame && timing.dropFrameCapable ? 1 : 0;

  OSErr result = noErr;
  Track videoTrack = GetMovieIndTrackType(movie, 1, trackType, movieTrackMediaType);
  if (!videoTrack) result = trackNotInMovie;
  Fixed videoWidth = 0, videoHeight = 0;
  Track track = nullptr;
  Media media = nullptr;
  MediaHandler handler = nullptr;
  if (result == noErr) {
    GetTrackDimensions(videoTrack, &videoWidth, &videoHeight);
    track = NewMovieTrack(movie, videoWidth, kTimeCodeTrackHeight << 16, kNoVolume);
    if (!track) result = invalidTrack;
  }
  if (result == noErr) {
    media = NewTrackMedia(track, TimeCodeMediaType, GetMovieTimeScale(movie), nullptr, 0);
    if (!media) result = invalidMedia;
  }
  if (result == noErr) {
    handler = GetMediaHandler(media);
    if (!handler) result = invalidHandler;
  }
  if (result == noErr) {
    TCTextOptions options{};
    result = TCGetDisplayOptions(handler, &options);
    options.foreColor = m_foreColor;
    options.backColor = m_backColor;
    if (result == noErr) result = TCSetDisplayOptions(handler, &options);
    TextFont(options.txFont);
    TextFace(options.txFace);
    TextSize(options.txSize);
    FontInfo font{};
    GetFontInfo(&font);
    const LONG textHeight = font.ascent + font.descent > 0 ? font.ascent + font.descent + 2 : kMinimumTextHeight;
    SetTrackDimensions(track, videoWidth, textHeight << 16);
  }
  if (result == noErr) {
    MatrixRecord matrix;
    GetTrackMatrix(track, &matrix);
    if (m_moveBelowVideo) TranslateMatrix(&matrix, 0, videoHeight);
    SetTrackMatrix(track, &matrix);
    SetTrackEnabled(track, true);
    result = TCSetTimeCodeFlags(handler, tcdfShowTimeCode, tcdfShowTimeCode);
  }
  if (result == noErr) result = BeginMediaEdits(media);

  CHandleHolder description(result == noErr ? NewHandleClear(sizeof(TimeCodeDescription)) : nullptr);
  if (result == noErr && !description.handle) result = invalidHandler;
  TimeCodeDef definition{};
  if (result == noErr) {
    TimeCodeDescription& d = *reinterpret_cast<TimeCodeDescriptionPtr>(*description.handle);
    d.descSize = sizeof(TimeCodeDescription);
    d.dataFormat = TimeCodeMediaType;
    definition.flags = GetDefinitionFlags();
    definition.fTimeScale = m_timeScale;
    definition.frameDuration = m_frameDuration;
    definition.numFrames = static_cast<uint8_t>(m_framesPerSecond);
    d.timeCodeDef = definition;
  }

  const TimeScale movieScale = GetMovieTimeScale(movie);
  const TimeValue movieDuration = GetMovieDuration(movie);
  TimeValue added = 0;
  for (size_t i = 0; i < entries.size() && result == noErr; ++i) {
    const SrcTimeCodeEntry& entry = *entries[i];
    const TimeValue duration =
        i + 1 == entries.size()
            ? movieDuration - added
            : static_cast<TimeValue>(static_cast<double>(entries[i + 1]->sampleTime - entry.sampleTime) * 1e-7 * movieScale);
    // Entries seen at one time (or out of order) add no sample of their own.
    if (duration <= 0) continue;
    TimeCodeRecord tc{};
    tc.t.hours = static_cast<uint8_t>(entry.record.hours);
    tc.t.minutes = static_cast<uint8_t>(entry.record.minutes);
    tc.t.seconds = static_cast<uint8_t>(entry.record.seconds);
    tc.t.frames = static_cast<uint8_t>(entry.record.frames);
    int32_t frameNumber = 0;
    result = TCTimeCodeToFrameNumber(handler, &definition, &tc, &frameNumber);
    CHandleHolder sample(result == noErr ? NewHandle(4) : nullptr);
    if (result == noErr && !sample.handle) result = memFullErr;
    if (result == noErr) {
      const uint32_t big = EndianU32_NtoB(static_cast<uint32_t>(frameNumber));
      std::memcpy(*sample.handle, &big, sizeof big);
      result = AddMediaSample(media, sample.handle, 0, 4, duration,
                              reinterpret_cast<SampleDescriptionHandle>(description.handle), 1, 0, nullptr);
    }
    if (result == noErr) {
      added += duration;
      DebugTrace("CQTTimeCode::AddTimeCodeToMovie() : Added timecode sample #%d :\n", static_cast<int>(i));
      DebugTrace("    %02d:%02d:%02d:%02d, at time %lld\n", static_cast<int>(entry.record.hours),
                 static_cast<int>(entry.record.minutes), static_cast<int>(entry.record.seconds),
                 static_cast<int>(entry.record.frames), static_cast<long long>(entry.sampleTime));
    }
  }
  if (result == noErr) result = EndMediaEdits(media);
  if (result == noErr) result = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1);
  if (result == noErr && !m_visible) SetTrackEnabled(track, false);
  if (result == noErr) result = AddTrackReference(videoTrack, track, kTrackReferenceTimeCode, nullptr);
  if (result != noErr) WriterTrace("CQTTimeCode::AddTimeCodeToMovie() failed\n");
  return result;
}

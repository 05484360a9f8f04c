// The movie's timecode track: the source timecodes seen while writing (CSrcTimeCodeArray, each with the media
// time it was seen at) become 'tmcd' samples of a track that the video track references. The track is added
// once the movie file is complete, by reading its movie again and updating the movie resource in place.
#pragma once

#include "TimecodeConverter.h"

#include "quicktime/qt_movies.h"

#include <windows.h>

#include <vector>

struct SrcTimeCodeEntry {
  TimecodeRecord record;
  LONGLONG sampleTime = 0;   // 100 ns units
};

class CSrcTimeCodeArray {
 public:
  explicit CSrcTimeCodeArray(int capacity);
  CSrcTimeCodeArray(const CSrcTimeCodeArray&) = delete;
  CSrcTimeCodeArray& operator=(const CSrcTimeCodeArray&) = delete;

  // The index of the new entry, or -1 when the array has no storage or cannot grow.
  int Add(const TimecodeRecord& record, LONGLONG sampleTime);
  // The entry, or null (with a trace) for an index not below the count.
  const SrcTimeCodeEntry* Get(int index) const;
  int GetCount() const { return static_cast<int>(m_entries.size()); }

 private:
  size_t m_growth = 0;
  BOOL m_hasStorage = FALSE;
  std::vector<SrcTimeCodeEntry> m_entries;
};

class CQTTimeCode {
 public:
  CQTTimeCode();

  void SetVisible(BOOL visible) { m_visible = visible ? 1 : 0; }
  // A timecode for Final Cut Pro stays over the picture; otherwise it is moved below it.
  void SetFcpCompatible(BOOL compatible) { m_moveBelowVideo = compatible ? 0 : 1; }

  // Opens the movie file, adds the timecode track and updates the movie resource in place. A QuickTime result:
  // -2013 without array; the file is changed only when everything succeeded.
  OSErr AddTimeCodeToMovieFile(const char* path, const CSrcTimeCodeArray* pArray, double frameRate);
  // Adds the track to the movie: one sample per entry, lasting until the next entry's time (the last until the
  // movie's end); an empty array gives one sample 00:00:00:00. -2013 without array, -2030 without a track of
  // trackType, -2009 and -2008 when the track or its media cannot be made.
  OSErr AddTimeCodeToMovie(Movie movie, OSType trackType, const CSrcTimeCodeArray* pArray, double frameRate);

  // The definition the last AddTimeCodeToMovie used (for tests and traces).
  LONG GetTimeScale() const { return m_timeScale; }
  LONG GetFrameDuration() const { return m_frameDuration; }
  LONG GetFramesPerSecond() const { return m_framesPerSecond; }
  BOOL GetDropFrame() const { return m_dropFrame; }
  LONG GetDefinitionFlags() const;

 private:
  BYTE m_useTimeCodeFields = 1;
  BYTE m_dropFrame = 0;
  BYTE m_negativeTimes = 0;
  BYTE m_maxHours24 = 1;
  LONG m_timeScale = 2997;
  LONG m_frameDuration = 100;
  LONG m_framesPerSecond = 30;
  BYTE m_visible = 1;
  BYTE m_moveBelowVideo = 1;
  RGBColor m_foreColor = {0, 65535, 0};
  RGBColor m_backColor = {0, 0, 0};
};

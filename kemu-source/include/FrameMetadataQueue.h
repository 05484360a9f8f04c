// What the video pin hands to the Blank pin for each frame, and the queue between the two pins' threads.
#pragma once

#include "BoundedQueue.h"
#include "TimecodeConverter.h"

#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

// A frame without a finished blob: its timecode (frameCount holds the raw timecode word, 0 for none) and
// caption bytes.
struct FrameMetadataRecord {
  TimecodeRecord timecode;
  BYTE captions[4] = {};
  BYTE spare[4] = {};
};

// One frame's item: a finished metadata blob as the file gave it, or a record.
struct FrameMetadataItem {
  bool isBlob = false;
  std::vector<BYTE> blob;
  FrameMetadataRecord record;

  // The record of a frame's timecode word: hours, minutes, seconds, drop flag and frames from the top byte.
  static std::unique_ptr<FrameMetadataItem> FromTimecode(DWORD timecodeWord);
};

// A bounded queue of items with one producer and one consumer. A push waits for room and, when none came in
// time, adds 90 slots rather than hold the producer for good. A null item ends the stream.
class CFrameMetadataQueue {
 public:
  static constexpr DWORD kInitialSlots = 1024;
  static constexpr DWORD kGrowth = 90;

  explicit CFrameMetadataQueue(DWORD roomWaitMs = 10000)
      : m_ring(kInitialSlots, {.roomWaitMs = roomWaitMs, .slots = kGrowth}, QueueStopOrder::StopFirst) {}

  // False, with the item dropped, when hWake (may be null) was signalled before there was room.
  bool Push(std::unique_ptr<FrameMetadataItem> item, HANDLE hWake) { return m_ring.Push(std::move(item), hWake); }
  // Waits without time-out for the next item. False, with nothing taken, when hWake was signalled first.
  bool Take(std::unique_ptr<FrameMetadataItem>* pItem, HANDLE hWake) { return m_ring.Pop(pItem, hWake); }

  DWORD Capacity() { return static_cast<DWORD>(m_ring.Capacity()); }

 private:
  BoundedQueue<std::unique_ptr<FrameMetadataItem>> m_ring;
};

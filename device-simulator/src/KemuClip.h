// A KEMU file the device serves: its stream header as the SDP carries it, and its frames cut into the
// chunks of the data connection, each a video frame with the frames that follow it up to the next one
// (its audio), as the device sends them.
#pragma once

#include "KEMUFormat.h"

#include <cstdint>
#include <string>
#include <vector>

// HH:MM:SS:FF; negative fields (a client may send them) count as 0.
struct SmpteTime {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
};

// The range of a PLAY request: from the mark-in to the mark-out, or without a mark-in the mark-out as a
// duration from the start of the clip. Without a mark-out the clip plays to its end.
struct PlayRange {
  bool hasMarkIn = false;
  SmpteTime markIn;
  bool hasMarkOut = true;
  SmpteTime markOut;
};

class CKemuClip {
 public:
  CKemuClip() = default;
  ~CKemuClip();
  CKemuClip(const CKemuClip&) = delete;
  CKemuClip& operator=(const CKemuClip&) = delete;

  // Reads the header and indexes the frames. The frames end at a header length of 0, at a fail record
  // (what a recorder wrote when it was cut short is not served) or where the file ends; a frame that runs
  // past the file's end is not served. False with a reason when the file is no KEMU stream.
  bool Open(const std::string& path, std::string* pError);

  // "KEMU", the header length and the stream header, exactly as the file begins.
  const std::vector<uint8_t>& HeaderCopy() const { return m_headerCopy; }
  const CKEMUHeader& Header() const { return m_header; }
  bool HasAudio() const;
  // The frame rate of the first video track, 29.97 without one.
  double FrameRate() const;

  struct Chunk {
    uint64_t offset = 0;
    uint32_t length = 0;
    DWORD timecode = 0;   // of its video frame; 0: none
  };
  const std::vector<Chunk>& Chunks() const { return m_chunks; }
  bool ReadChunk(size_t index, std::vector<uint8_t>* pBytes) const;

  // The chunks [*pFirst, *pEnd) a PLAY range selects. Clips whose frames carry timecodes are cut by
  // them; others by frame counts from the start at the clip's nominal rate.
  void Select(const PlayRange& range, size_t* pFirst, size_t* pEnd) const;

 private:
  int m_fd = -1;
  std::vector<uint8_t> m_headerCopy;
  CKEMUHeader m_header;
  std::vector<Chunk> m_chunks;
};

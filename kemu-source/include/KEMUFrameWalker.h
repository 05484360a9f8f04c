// Walks the frames of a KEMU stream from outside data, which may be cut short or damaged. A frame is taken only
// when its header is sound (its length exact, its type tag one of a frame and its format code one of that type)
// and what follows its payload can begin a frame; where it cannot, the walker looks for the next whole frame (a
// sound header, a payload within the data and a sound start after it) and reads on from there, counting what it
// skipped. A candidate that runs past the end of the data is no end while a whole frame follows further on: the
// stream ends as cut only when none does, and not at all while the data may still grow (a file being written).
// A header length of 0 ends the frames quietly only where nothing but zeros follows it (a recorder's padding);
// zeros before more frames are damage. A fail record ends the stream whatever its type tag reads.
#pragma once

#include "KEMUFormat.h"
#include "KEMUReadReport.h"

#include <windows.h>

#include <cstddef>

// The bytes of a stream from its current position on, as far as they have arrived.
class IKEMUStreamWindow {
 public:
  // The bytes from the current position: at least n of them unless the data ends sooner; *pAvailable gets how many
  // there are (possibly more than n). Valid until the next Peek or Consume.
  virtual const BYTE* PeekStream(size_t n, size_t* pAvailable) = 0;
  // Moves the position on by n bytes, no more than Peek made available.
  virtual void ConsumeStream(size_t n) = 0;
  // The current position, in bytes from the start of the stream.
  virtual ULONGLONG StreamPosition() const = 0;
  // Whether data that ended may still grow: a file that its writer still holds.
  virtual bool StreamMayGrow() = 0;

 protected:
  ~IKEMUStreamWindow() = default;
};

// Limits of what a sound frame header announces.
constexpr DWORD KEMU_MAX_FRAME_HEADER = 1u << 20;
constexpr DWORD KEMU_MAX_FRAME_PAYLOAD = 256u << 20;   // an uncompressed 8K picture fits

class CKEMUFrameWalker {
 public:
  // frame is parsed into (its stream version decides the layout); videoCode is the video track's codec code, 0
  // when there is none. The window's position is at the first frame.
  CKEMUFrameWalker(IKEMUStreamWindow& window, CKEMUFrameHeader& frame, DWORD videoCode);

  // The next whole frame: its header in the frame given at construction and its payload at *ppPayload (valid until
  // the next call). False at the end of the stream, and for good after it.
  bool Next(const BYTE** ppPayload);

  // The video frames lost to damage just before the video frame Next handed out, as the sequence numbers around the
  // damaged place tell; each keeps its slot as an empty frame. 0 for every other frame.
  LONG LostVideoFrames() const { return m_lostBefore; }
  // The same for the audio frame Next handed out: each lost one keeps its place as silence, so that the sound
  // after a damaged place stays with its picture.
  LONG LostAudioFrames() const { return m_lostAudioBefore; }

  const KEMUReadReport& Report() const { return m_report; }

 private:
  enum class Check { Frame, End, Zero, Short, Bad, BadAfter };
  // How the frame at the position failed: the data ends inside it, it is damaged, or its header length is 0.
  enum class Damage { Cut, Bad, Zeros };
  struct Found {
    DWORD headerLength = 0;
    DWORD payloadLength = 0;
  };

  // Checks the frame that would begin `at` bytes past the position. strict: as a place to read on from after
  // damage, where a video frame must also be in sequence.
  Check CheckFrame(size_t at, bool strict, CKEMUFrameHeader& frame, Found* pFound);
  // Whether the format code is one of a frame of the type: a codec for video, a sample format for audio.
  bool FormatFits(DWORD type, DWORD format) const;
  // Reads the header as a fail record (the layout recorders write), whatever its tag says.
  static bool ReadAsFailRecord(const BYTE* pHeader, DWORD headerLength, CKEMUFrameHeader& frame);
  // Skips from the damaged frame start at the position to the next whole frame; false when none follows, which
  // ends the stream.
  bool Resync(Damage damage);
  // A whole frame of strict form begins within [from, to) bytes past the position (from > 0): its offset, else 0.
  size_t FindFrameWithin(size_t from, size_t to);
  void NoteDamage(ULONGLONG from, ULONGLONG to);
  void Take(const Found& found, const BYTE** ppPayload);
  void EndAt(KEMUReadEnd end, ULONGLONG frameStart);

  IKEMUStreamWindow& m_window;
  CKEMUFrameHeader& m_frame;
  CKEMUFrameHeader m_candidate;
  const DWORD m_videoCode;
  KEMUReadReport m_report;
  size_t m_taken = 0;            // bytes of the frame handed out, consumed at the next call
  bool m_damageFollows = false;  // what follows the frame handed out cannot begin a frame
  bool m_ended = false;
  bool m_haveSequence = false;   // of the last video frame taken
  DWORD m_lastSequence = 0;
  DWORD m_firstSequence = 0;
  bool m_countSkipped = false;   // the next video frame tells how many went missing at a damaged place
  LONG m_lostBefore = 0;
  // Audio frames carry the sequence number of their video frame.
  bool m_haveAudioSequence = false;
  DWORD m_lastAudioSequence = 0;
  bool m_countSkippedAudio = false;
  LONG m_lostAudioBefore = 0;
};

// Walks the frames of a KEMU stream from outside data, which may be cut short or damaged. A frame is taken only
// when its header is sound and what follows its payload can begin a frame; where it cannot, the walker looks for
// the next whole frame (a sound header, a payload within the data and a sound start after it) and reads on from
// there, counting what it skipped. Where the data ends inside a frame the stream ends as cut, unless the data may
// still grow (a file being written), whose end is no damage.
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

  const KEMUReadReport& Report() const { return m_report; }

 private:
  enum class Check { Frame, End, Short, Bad, BadAfter };
  struct Found {
    DWORD headerLength = 0;
    DWORD payloadLength = 0;
  };

  // Checks the frame that would begin `at` bytes past the position. strict: as a place to read on from after
  // damage, where the header must also be exact, of a format of this stream and in sequence.
  Check CheckFrame(size_t at, bool strict, CKEMUFrameHeader& frame, Found* pFound);
  bool FollowsAsFrameStart(const BYTE* p, size_t available) const;
  bool FormatFits(const CKEMUFrameHeader& frame) const;
  // Skips from the damaged frame start at the position to the next whole frame; false when none follows, which
  // ends the stream (cut: the damage was that the data ended inside the frame).
  bool Resync(bool cut);
  // A whole frame of strict form begins within (from, to] bytes past the position: its offset, else 0.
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
  bool m_countSkipped = false;   // the next video frame tells how many went missing at a damaged place
};

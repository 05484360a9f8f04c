// Walks the frames of a KEMU stream from outside data, which may be cut short or damaged. A frame is taken only
// when its header is sound (its length exact, its type tag one of a frame and its format code one of that type)
// and what follows its payload can begin a frame; where it cannot, the walker looks for the next whole frame (a
// sound header, a payload within the data and a sound start after it) and reads on from there, counting what it
// skipped. A candidate that runs past the end of the data is no end while a whole frame follows further on: the
// stream ends as cut only when none does, and not at all while the data may still grow (a file being written).
// A header length of 0 ends the frames quietly only where nothing but zeros follows it (a recorder's padding);
// zeros before more frames are damage. A fail record ends the stream whatever its type tag reads.
//
// Each frame taken gets its place (slot): its sequence number, unless its neighbours contradict it (the frames of
// the other type around it, which carry the numbers of their video frames, the frame after it, and the timecode),
// in which case that header is damaged and the frame takes the place they give it. Frames lost at a damaged place
// are counted from the places of the frames around it, never more than the bytes skipped there can hold.
#pragma once

#include "KEMUAudioCadence.h"
#include "KEMUFormat.h"
#include "KEMUReadReport.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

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
  // Whether the reader is going away: a walk through damage ends at once.
  virtual bool StreamStopped() = 0;

 protected:
  ~IKEMUStreamWindow() = default;
};

// Limits of what a sound frame header announces.
constexpr DWORD KEMU_MAX_FRAME_HEADER = 1u << 20;
constexpr DWORD KEMU_MAX_FRAME_PAYLOAD = 256u << 20;   // an uncompressed 8K picture fits

// What the walker knows of the stream's tracks.
struct KEMUWalkerTracks {
  DWORD videoCode = 0;          // the video track's codec code; 0: no video track
  double frameRate = 0;         // of the video track
  DWORD audioFormat = 0;        // the audio track's code when it is a sample format, else 0
  DWORD channels = 0;           // of the audio track; 0: no audio track
  DWORD bytesPerSample = 0;
  double sampleRate = 0;

  // Of the stream's first video and first audio track.
  static KEMUWalkerTracks Of(const CKEMUHeader& header);
};

class CKEMUFrameWalker {
 public:
  // frame is parsed into (its stream version decides the layout). The window's position is at the first frame.
  CKEMUFrameWalker(IKEMUStreamWindow& window, CKEMUFrameHeader& frame, const KEMUWalkerTracks& tracks);

  // The next whole frame: its header in the frame given at construction and its payload at *ppPayload (valid until
  // the next call). False at the end of the stream, and for good after it.
  bool Next(const BYTE** ppPayload);

  // The video frames lost to damage just before the video frame Next handed out, as the places of the frames
  // around the damaged place tell; each keeps its slot as an empty frame. 0 for every other frame.
  LONG LostVideoFrames() const { return m_lostBefore; }
  // The timecode word of the i-th of them: before the first whole video frame each takes the one before that
  // frame's, so that the timecode starts with the picture; 0 (none) elsewhere.
  DWORD LostVideoTimecode(LONG i) const;
  // The same for the audio frame Next handed out: each lost one keeps its place as silence of its own length in
  // bytes, so that the sound after a damaged place stays with its picture.
  LONG LostAudioFrames() const { return (LONG)m_lostAudioBytes.size(); }
  DWORD LostAudioFrameBytes(LONG i) const { return m_lostAudioBytes[(size_t)i]; }

  const KEMUReadReport& Report() const { return m_report; }

 private:
  enum class Check { Frame, End, Zero, Short, Bad, BadAfter };
  // How the frame at the position failed: the data ends inside it, it is damaged, or its header length is 0.
  enum class Damage { Cut, Bad, Zeros };
  struct Found {
    DWORD headerLength = 0;
    DWORD payloadLength = 0;
  };
  // The places taken so far of one frame type, and what happened since the last one.
  struct Places {
    bool have = false;
    ULONGLONG slot = 0;               // of the last frame taken
    bool damageSince = false;         // a damaged place lies between it and the next frame
    ULONGLONG skippedSince = 0;       // the bytes skipped there
    DWORD leastPayload = 0xFFFFFFFF;  // the smallest payload of a whole frame so far (none yet: all ones)
    // A whole frame of the type was taken in slot.
    void Took(ULONGLONG taken, DWORD payloadLength) {
      have = true;
      slot = taken;
      damageSince = false;
      skippedSince = 0;
      leastPayload = std::min(leastPayload, payloadLength);
    }
  };
  // What the neighbours of a frame say of its place.
  struct Votes {
    ULONGLONG value[3] = {};
    int count = 0;
    void Add(ULONGLONG v) { value[count++] = v; }
  };

  // Checks the header of the frame that would begin `at` bytes past the position: Frame when it is sound (the
  // payload is not looked at), or why not.
  Check CheckHeader(size_t at, CKEMUFrameHeader& frame, Found* pFound);
  // Checks the frame that would begin `at` bytes past the position. strict: as a place to read on from after
  // damage, where a video frame must also come after the last one and a whole frame or the end of the data
  // must follow it.
  Check CheckFrame(size_t at, bool strict, CKEMUFrameHeader& frame, Found* pFound);
  // Whether the format code is one of a frame of the type: a codec for video, the stream's sample format for audio.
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
  void TakeVideo(size_t end);
  void TakeAudio(size_t end);
  // The place of a frame that claims `claimed`, of the type whose places are given, by the votes of its
  // neighbours; *pMaxLost gets how many frames the bytes skipped before it can hold.
  ULONGLONG Place(ULONGLONG claimed, const Places& places, const Votes& votes, DWORD minHeader,
                  ULONGLONG* pMaxLost) const;
  // The sequence number of the sound frame header `at` bytes past the position, for a vote; false when there is
  // none there.
  bool FollowerSequence(size_t at, DWORD* pType, DWORD* pSequence);
  // Whether audio frames carry the numbers of their video frames, as far as the stream has shown.
  bool AudioNumbersTrusted() const { return m_pairsAgree >= m_pairsDisagree; }
  void EndAt(KEMUReadEnd end, ULONGLONG frameStart);

  IKEMUStreamWindow& m_window;
  CKEMUFrameHeader& m_frame;
  CKEMUFrameHeader m_candidate;
  CKEMUFrameHeader m_follower;
  const KEMUWalkerTracks m_tracks;
  DWORD m_audioFormat;           // the stream's own sample format, 0 until known
  CKEMUAudioCadence m_cadence;
  KEMUReadReport m_report;
  size_t m_taken = 0;            // bytes of the frame handed out, consumed at the next call
  bool m_damageFollows = false;  // what follows the frame handed out cannot begin a frame
  bool m_ended = false;

  Places m_video;
  Places m_audio;
  ULONGLONG m_firstVideoSlot = 0;   // the first video slot, lost ones before the first whole frame included
  ULONGLONG m_firstAudioSlot = 0;
  DWORD m_lastTimecode = 0;         // of the last video frame taken
  // The type of the last frame taken, and whether damage lies between it and the position.
  DWORD m_lastType = 0;
  bool m_damageSinceLast = false;
  // Audio frames that came right after a video frame with its number, and with another.
  LONG m_pairsAgree = 0;
  LONG m_pairsDisagree = 0;

  LONG m_lostBefore = 0;
  DWORD m_lostTimecodeNext = 0;     // the timecode word of the frame after leading lost ones, else 0
  std::vector<DWORD> m_lostAudioBytes;
  std::vector<DWORD> m_lostSamples;
};

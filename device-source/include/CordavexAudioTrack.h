// The audio track of a live capture: the device interleaves each video frame with its audio frame, and the
// video read-back hands each audio payload, byte-swapped to little-endian 16-bit samples, to this track's
// ring. The audio pin takes the ring one full slot at a time: 16,384 sample frames of 8 channels, about 341
// ms at 48 kHz; the last block of a capture ends at the last sample that arrived. No file and no thread of
// its own.
#pragma once

#include "CordavexSession.h"
#include "CordavexTrack.h"

#include <mutex>

class CCordavexAudioTrack : public CCordavexTrack {
 public:
  static constexpr DWORD kChannels = kCordavexAudioChannels;   // the stream is asked for with these
  static constexpr DWORD kReadSize = AUDIO_SLOT_SIZE;

  explicit CCordavexAudioTrack(DWORD index = 0);
  // Withdraws from the session first, so that the video read-back writes here no more.
  ~CCordavexAudioTrack() override;

  // Registers with the session as its audio track; a reader waits from now on. 0.
  HRESULT Init(CCordavexSession* pSession) override;

  // The next block for the audio pin's thread: one slot into pBuffer (cut to cbBuffer bytes), its size and
  // the sample frame count it ends at. 0 with a block; 1 at the end and when hWake (may be null) is
  // signalled while it waits.
  int GetNextMediaSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, LONGLONG* pSamples, HANDLE hWake = nullptr);

  // The video read-back's side, on the video pin's thread. A full ring drops the payload.
  void Write(const BYTE* data, DWORD length);
  // Flushes the ring (the padded last block, then the end) and ends the stream; once.
  void End();

  // Set by the audio pin when Init succeeded.
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }

 private:
  // The read-back and an aborted capture's clean-up both write: one at a time.
  std::mutex m_writeLock;
  bool m_ended = false;
  LONGLONG m_sampleBase = 0;
  bool m_enabled = false;
};

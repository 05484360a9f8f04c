// What the video and audio tracks of a live capture share: the session, the ring that feeds their reader,
// the events between the side that fills the ring and the reader, and the frame timing.
#pragma once

#include "BufferRing.h"
#include "CaptureLimits.h"

#include <windows.h>

#include <atomic>

class CCordavexSession;

class CCordavexTrack {
 public:
  // The frame duration until Init knows better: 10,000,000 / 29.97 in 100 ns units.
  static constexpr double kNtscFrameDuration = 10000000.0 / 29.97;
  static constexpr double kPalFrameDuration = 400000.0;

  CCordavexTrack(DWORD index, DWORD slotSize);
  virtual ~CCordavexTrack();
  CCordavexTrack(const CCordavexTrack&) = delete;
  CCordavexTrack& operator=(const CCordavexTrack&) = delete;

  virtual HRESULT Init(CCordavexSession* pSession);
  // Sets the stop request and waits (trackStopWaitMs) until the side that fills the ring has ended; E_FAIL
  // when it has not. The capture itself goes on.
  virtual HRESULT Stop();
  double FrameDuration() const { return m_frameDuration; }
  // The length of the capture in 100 ns units: its frame count × the frame duration.
  double Position() const { return m_frameCount.load() * m_frameDuration; }

 protected:
  DWORD m_index;
  double m_frameDuration = kNtscFrameDuration;
  std::atomic<DWORD> m_frameCount{0};
  CCordavexSession* m_pSession = nullptr;
  HANDLE m_stopRequest;
  HANDLE m_receiveDone;   // created signalled: no receiving side runs yet
  HANDLE m_writerDone;
  HANDLE m_abort;
  HANDLE m_abortAcknowledged;
  HANDLE m_framesAvailable;
  CBufferRing m_ring;
  const CaptureLimits m_limits;
};

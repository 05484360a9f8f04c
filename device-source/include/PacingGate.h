// Keeps the capture's audio pin at most one second ahead of its video pin. The video pin closes the gate
// when the audio has run more than a second ahead of it and opens it once its own start time has passed the
// audio's; the audio pin waits at the gate while it is closed. Any thread can open it: the end of the video
// stream, an aborted capture, and the filter's stop, after which it stays open.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>

class CPacingGate {
 public:
  // How far, in 100 ns units, the audio may run ahead of the video before the gate closes.
  static constexpr LONGLONG kLead = 10000000;

  // The video pin's step for a sample starting at start.
  void VideoSample(LONGLONG start);
  // The audio pin's step for a sample starting at start: waits while the gate is closed.
  void AudioSample(LONGLONG start);

  // Opens the gate; the video pin may close it again.
  void Release();
  // Opens the gate for good.
  void Stop();

  bool IsHeld();

 private:
  std::mutex m_lock;
  std::condition_variable m_opened;
  bool m_held = false;
  bool m_stopped = false;
  LONGLONG m_lastVideo = 0;
  LONGLONG m_lastAudio = 0;
};

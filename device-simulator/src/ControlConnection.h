// One control connection of the simulated device: reads requests, answers them and runs the capture
// its SETUP and PLAY ask for.
#pragma once

#include "CaptureStream.h"
#include "Device.h"
#include "RtspMessages.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CControlConnection {
 public:
  CControlConnection(CDevice& device, int fd, uint32_t peerAddress);
  ~CControlConnection();   // stops and joins
  CControlConnection(const CControlConnection&) = delete;
  CControlConnection& operator=(const CControlConnection&) = delete;

  // Ends the connection from outside (the simulator is stopping).
  void Stop();
  bool Finished() const { return m_finished; }

 private:
  void Run();
  void Handle(const RtspRequest& request);
  void ReportHeaders(const RtspRequest& request);
  void Answer(const std::string& text);
  void Describe(const RtspRequest& request);
  void Setup(const RtspRequest& request);
  void Play(const RtspRequest& request);
  void Teardown(const RtspRequest& request);
  void GetParameter(const RtspRequest& request);
  // Ends the capture this connection holds, if any, and frees the device.
  void EndCapture();

  CDevice& m_device;
  const int m_fd;
  const uint32_t m_peerAddress;
  const int m_stopEvent;
  std::mutex m_sendLock;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_stalled{false};   // the capture stalled: requests go unanswered

  // The dialogue, used by the connection's thread only.
  bool m_ownsDevice = false;
  std::optional<uint32_t> m_place;
  const CKemuClip* m_clip = nullptr;
  int m_dataListener = -1;
  uint16_t m_videoClientPort = 0;
  std::string m_session;
  std::unique_ptr<CCaptureStream> m_stream;

  std::thread m_thread;   // last: it starts once everything above is ready
};

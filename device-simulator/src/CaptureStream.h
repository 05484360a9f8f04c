// One capture's data connection: accepts the client's connection on the port its SETUP was given, sends
// the selected chunks (each its length in hexadecimal, CR LF, the chunk, CR LF), then ends the stream with
// the device's second answer to PLAY on the control connection.
#pragma once

#include "Device.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

struct CaptureSettings {
  const CKemuClip* clip = nullptr;
  size_t first = 0, end = 0;   // chunks [first, end)
  int listener = -1;           // the data port; the stream takes it over
  uint32_t peerAddress = 0;    // the control connection's peer, network byte order
  uint16_t clientPort = 0;     // the port the video SETUP announced; 0: any
  long playCseq = 0;
};

class CCaptureStream {
 public:
  // sendControl writes a message on the control connection; abortControl resets it, closeControl closes it,
  // stallControl makes it answer nothing more.
  CCaptureStream(CDevice& device, CaptureSettings settings, std::function<void(const std::string&)> sendControl,
                 std::function<void()> abortControl, std::function<void()> closeControl,
                 std::function<void()> stallControl);
  ~CCaptureStream();
  CCaptureStream(const CCaptureStream&) = delete;
  CCaptureStream& operator=(const CCaptureStream&) = delete;

  // Ends the stream wherever it is, closes the data connection and joins the thread.
  void Stop();
  // An eventfd that becomes readable once the stream has sent what it will send (it ended, failed or stopped).
  int SentEvent() const { return m_sentEvent; }

 private:
  enum class Sent { Done, Stopped, Slow, Failed };

  void Run();
  int AcceptDataConnection();
  Sent SendChunk(int data, const std::vector<uint8_t>& framed);
  void EndStream(const std::string& errorText);
  // Resets the data and control connections in the order the options ask.
  void ResetConnections(int data);

  CDevice& m_device;
  const CaptureSettings m_settings;
  const std::function<void(const std::string&)> m_sendControl;
  const std::function<void()> m_abortControl;
  const std::function<void()> m_closeControl;
  const std::function<void()> m_stallControl;
  const int m_stopEvent;
  const int m_sentEvent;
  std::thread m_thread;
};

#include "CaptureStream.h"

#include "DeviceSockets.h"
#include "RtspMessages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// How long the device waits for the client's data connection after PLAY.
constexpr std::chrono::milliseconds kDataConnectionWait{10000};
// Between the two resets of an ordered reset: long enough for a client to see the first one on its own.
constexpr std::chrono::milliseconds kResetPause{100};

std::vector<uint8_t> Framed(const std::vector<uint8_t>& chunk) {
  char line[16];
  const int length = std::snprintf(line, sizeof line, "%zX\r\n", chunk.size());
  std::vector<uint8_t> framed(line, line + length);
  framed.insert(framed.end(), chunk.begin(), chunk.end());
  framed.push_back('\r');
  framed.push_back('\n');
  return framed;
}

}  // namespace

CCaptureStream::CCaptureStream(CDevice& device, CaptureSettings settings,
                               std::function<void(const std::string&)> sendControl, std::function<void()> abortControl,
                               std::function<void()> closeControl, std::function<void()> stallControl)
    : m_device(device),
      m_settings(settings),
      m_sendControl(std::move(sendControl)),
      m_abortControl(std::move(abortControl)),
      m_closeControl(std::move(closeControl)),
      m_stallControl(std::move(stallControl)),
      m_stopEvent(NewStopEvent()),
      m_sentEvent(NewStopEvent()),
      m_thread([this] { Run(); }) {}

CCaptureStream::~CCaptureStream() {
  Stop();
  ::close(m_stopEvent);
  ::close(m_sentEvent);
  ::close(m_settings.listener);
}

void CCaptureStream::Stop() {
  Signal(m_stopEvent);
  if (m_thread.joinable()) m_thread.join();
}

int CCaptureStream::AcceptDataConnection() {
  const Clock::time_point deadline = Clock::now() + kDataConnectionWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || WaitReadable(m_settings.listener, m_stopEvent, left) <= 0) return -1;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int data = ::accept4(m_settings.listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (data < 0) continue;
    // Only the client of this capture, from the port its SETUP announced.
    if (peer.sin_addr.s_addr == m_settings.peerAddress &&
        (m_settings.clientPort == 0 || ntohs(peer.sin_port) == m_settings.clientPort))
      return data;
    ::close(data);
  }
}

CCaptureStream::Sent CCaptureStream::SendChunk(int data, const std::vector<uint8_t>& framed) {
  const auto& slowReader = m_device.Options().slowReaderMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(slowReader ? *slowReader : 0);
  size_t sent = 0;
  while (sent < framed.size()) {
    const ssize_t n = ::send(data, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += (size_t)n;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Sent::Failed;
    int wait = -1;
    if (slowReader) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Sent::Slow;
      wait = (int)left;
    }
    pollfd p[2] = {{m_stopEvent, POLLIN, 0}, {data, POLLOUT, 0}};
    if (::poll(p, 2, wait) < 0 && errno != EINTR) return Sent::Failed;
    if (p[0].revents & POLLIN) return Sent::Stopped;
  }
  return Sent::Done;
}

void CCaptureStream::EndStream(const std::string& errorText) {
  if (m_device.Silenced()) return;
  m_sendControl(errorText.empty() ? EndOfStreamMessage(m_settings.playCseq)
                                  : ErrorEventMessage(m_settings.playCseq, errorText,
                                                      m_device.Options().errorEventUnsized));
}

void CCaptureStream::ResetConnections(int data) {
  const ResetOrder order = m_device.Options().resetOrder;
  if (order == ResetOrder::ControlFirst) {
    m_abortControl();
  } else {
    AbortConnection(data);
  }
  if (order == ResetOrder::Together) {
    m_abortControl();
    return;
  }
  // The stream's stop (the client's close of the control connection) ends the pause.
  WaitReadable(-1, m_stopEvent, kResetPause);
  if (order == ResetOrder::ControlFirst) {
    AbortConnection(data);
  } else {
    m_abortControl();
  }
}

void CCaptureStream::Run() {
  const int data = AcceptDataConnection();
  if (data < 0) {
    if (WaitReadable(-1, m_stopEvent, std::chrono::milliseconds(0)) == 0) EndStream("No data connection");
    Signal(m_sentEvent);
    return;
  }
  // A device buffers little: a reader that falls behind holds the stream up soon.
  const int sendBuffer = 256 * 1024;
  ::setsockopt(data, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  const DeviceOptions& options = m_device.Options();
  // The reader sees the end of the data, then the end message arrives.
  auto finish = [&](const std::string& errorText) {
    ::shutdown(data, SHUT_WR);
    EndStream(errorText);
  };
  // The stream's stop (the client's teardown) ends the cue.
  if (options.cueMs && WaitReadable(-1, m_stopEvent, std::chrono::milliseconds(options.cueMs)) != 0) {
    Signal(m_sentEvent);
    ::close(data);
    return;
  }
  const auto period = std::chrono::duration<double>(1.0 / m_settings.clip->FrameRate());
  const Clock::time_point start = Clock::now();
  const size_t total = m_settings.end - m_settings.first;
  std::vector<uint8_t> chunk;
  size_t sent = 0;
  for (; sent < total; ++sent) {
    if (options.silenceAfterFrames && sent == *options.silenceAfterFrames) {
      m_device.Silence();
      break;
    }
    if (options.stallAfterFrames && sent == *options.stallAfterFrames) {
      // A hung device: no frame, no end message, no answer, and both connections stay open.
      m_stallControl();
      CDevice::Report("stalled after " + std::to_string(sent) + " frames");
      break;
    }
    if (options.resetAfterFrames && sent == *options.resetAfterFrames) {
      ResetConnections(data);
      break;
    }
    if (options.closeAfterFrames && sent == *options.closeAfterFrames) {
      // Both ends close in order, at a chunk's end, and no end message comes.
      ::shutdown(data, SHUT_RDWR);
      m_closeControl();
      break;
    }
    if (options.dropControlAfterFrames && sent == *options.dropControlAfterFrames) m_abortControl();
    if (options.pace == StreamPace::Realtime) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(period * (double)sent);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
      if (wait.count() > 0 && WaitReadable(-1, m_stopEvent, wait) < 0) break;
    }
    if (!m_settings.clip->ReadChunk(m_settings.first + sent, &chunk)) {
      finish("Cannot read the clip");
      break;
    }
    const Sent result = SendChunk(data, Framed(chunk));
    if (result == Sent::Slow) {
      const std::string progress = std::to_string(sent) + " of " + std::to_string(total) + " frames sent";
      CDevice::Report("slow reader: " + progress);
      finish("Reader too slow: " + progress);
      break;
    }
    if (result != Sent::Done) break;
    m_device.FrameSent();
  }
  if (sent == total) finish(options.errorEvent.value_or(""));
  Signal(m_sentEvent);
  // The data connection stays open until the client tears the stream down.
  WaitReadable(-1, m_stopEvent, std::chrono::milliseconds(-1));
  ::close(data);
}

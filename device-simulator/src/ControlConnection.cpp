/*
 * Serves one RTSP control connection of the simulated device on its own thread. Run cuts complete
 * requests from the bytes it reads and hands each to Handle, which dispatches by method or answers
 * with an error status. SETUP claims the device's queue and opens a data listener; PLAY hands that
 * listener to a CCaptureStream; EndCapture undoes both. Answer serialises writes under m_sendLock,
 * because the stream's thread also sends through it. Device options make the connection misbehave
 * on purpose: split answers, silence, stalls and unfinished messages.
 */
#include "ControlConnection.h"

#include "DeviceSockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <strings.h>

CControlConnection::CControlConnection(CDevice& device, int fd, uint32_t peerAddress)
    : m_device(device), m_fd(fd), m_peerAddress(peerAddress), m_stopEvent(NewStopEvent()), m_thread([this] { Run(); }) {}

CControlConnection::~CControlConnection() {
  // Stop makes a blocked recv return so Run can end; the descriptors close only after the join,
  // since Run still uses them.
  Stop();
  m_thread.join();
  ::close(m_fd);
  ::close(m_stopEvent);
}

void CControlConnection::Stop() {
  // The event ends any wait on it, and the shutdown makes recv return 0 so Run leaves its loop.
  Signal(m_stopEvent);
  ::shutdown(m_fd, SHUT_RDWR);
}

void CControlConnection::Run() {
  if (m_device.Options().splitBytes) {
    // Each piece leaves as a segment of its own.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // An interrupted recv is retried; 0 (peer closed) or any other error ends the reading.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, (size_t)n);
    RtspRequest request;
    size_t consumed = 0;
    RequestParse parse;
    // One recv can bring several requests or only part of one. Complete requests are handled in
    // order and their bytes dropped; a partial tail waits in pending for the next read.
    while ((parse = ParseRtspRequest(pending, &request, &consumed)) == RequestParse::Complete) {
      pending.erase(0, consumed);
      Handle(request);
    }
    if (parse == RequestParse::Invalid) {
      // After an invalid request the connection stops reading, answering 400 unless the device is
      // silenced.
      if (!m_device.Silenced()) Answer(RtspResponse(400, 0));
      break;
    }
  }
  // A control connection the device dropped on purpose leaves its stream running to its end or its own reset.
  const DeviceOptions& options = m_device.Options();
  // When the device dropped the control side itself, recv ends while the stream is still sending.
  // Waiting for its sent event, or for Stop, keeps EndCapture from cutting it short.
  if (m_stream && (options.dropControlAfterFrames || options.resetOrder == ResetOrder::ControlFirst))
    WaitReadable(m_stream->SentEvent(), m_stopEvent, std::chrono::milliseconds(-1));
  EndCapture();
  // Set only after EndCapture, so Finished is seen once the capture's resources are freed.
  m_finished = true;
}

void CControlConnection::Answer(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_sendLock);
  // Checked under the lock because the stream's thread sets m_stalled and also sends through here.
  if (m_device.Silenced() || m_stalled) return;
  const size_t piece = m_device.Options().splitBytes;
  if (!piece) {
    SendAll(m_fd, text.data(), text.size());
    return;
  }
  // Example: splitBytes 10 and a 25-byte answer leave as 10, 10 and 5 bytes, 1 ms apart; a failed
  // send drops the rest.
  for (size_t at = 0; at < text.size(); at += piece) {
    if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));   // apart on the wire
    if (!SendAll(m_fd, text.data() + at, std::min(piece, text.size() - at))) return;
  }
}

void CControlConnection::ReportHeaders(const RtspRequest& request) {
  for (const auto& [name, value] : request.headers) CDevice::Report(request.method + " " + name + ": " + value);
}

void CControlConnection::Handle(const RtspRequest& request) {
  const std::string& reported = m_device.Options().reportMethod;
  // Headers are reported before the silence check, so silenced methods still show up.
  if (!reported.empty() && strcasecmp(reported.c_str(), request.method.c_str()) == 0) ReportHeaders(request);
  if (m_device.SilenceFor(request.method) || m_stalled) return;
  // Version is checked before CSeq: a non-RTSP/1.x request gets 505, and a CSeq below zero gets
  // 400 with 0 as its CSeq.
  if (request.version.compare(0, 7, "RTSP/1.") != 0) {
    Answer(RtspResponse(505, request.CSeq()));
  } else if (request.CSeq() < 0) {
    Answer(RtspResponse(400, 0));
  } else if (request.method == "DESCRIBE") {
    Describe(request);
  } else if (request.method == "SETUP") {
    Setup(request);
  } else if (request.method == "PLAY") {
    Play(request);
  } else if (request.method == "TEARDOWN") {
    Teardown(request);
  } else if (request.method == "GET_PARAMETER") {
    GetParameter(request);
  } else {
    Answer(RtspResponse(501, request.CSeq()));
  }
}

void CControlConnection::Describe(const RtspRequest& request) {
  // The clip is chosen by the URL's type query value; an unknown type gets 404.
  const CKemuClip* clip = m_device.ClipFor(QueryValue(request.url, "type"));
  if (!clip) {
    Answer(RtspResponse(404, request.CSeq()));
    return;
  }
  const std::string& address = m_device.Address();
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + address + "\r\ns=" + m_device.Options().name + "\r\nc=IN IP4 " + address +
                    "\r\nt=0 0\r\n";
  sdp += "m=video 0 TCP/RTP/AVP 96\r\na=control:video\r\n";
  sdp += "a=pgmpu:data:application/kemu;base64," + Base64(clip->HeaderCopy()) + "\r\n";
  if (clip->HasAudio()) sdp += "m=audio 0 TCP/RTP/AVP 97\r\na=control:audio\r\n";
  Answer(RtspResponse(200, request.CSeq(), {{"Content-Type", "application/sdp"}}, sdp));
}

void CControlConnection::Setup(const RtspRequest& request) {
  const CKemuClip* clip = m_device.ClipFor(QueryValue(request.url, "type"));
  // Unknown clip (404) is checked before a missing client_port (461).
  const TransportRequest transport = ParseTransport(request.Header("Transport"));
  if (!clip) {
    Answer(RtspResponse(404, request.CSeq()));
    return;
  }
  if (!transport.clientPort) {
    Answer(RtspResponse(461, request.CSeq()));
    return;
  }
  // Only the first SETUP of a dialogue claims the device; a later one, such as the other track,
  // reuses the listener and session.
  if (!m_ownsDevice) {
    // Without a queue parameter the request claims place 0.
    const uint32_t place = transport.queue.value_or(0);
    if (m_device.TakeBusyAnswer()) {
      // A busy answer to the holder of the place the device calls: it comes again within its turn.
      m_device.Queue().Refused(place);
      Answer(RtspResponse(503, request.CSeq()));
      return;
    }
    if (!m_device.Queue().Claim(place)) {
      Answer(RtspResponse(503, request.CSeq()));
      return;
    }
    std::string error;
    // Port 0 lets the system pick a free port, returned as server_port; if listening fails, the
    // claimed place is released before the 503.
    m_dataListener = ListenOn(m_device.Address(), 0, 4, &error);
    if (m_dataListener < 0) {
      m_device.Queue().Release();
      Answer(RtspResponse(503, request.CSeq()));
      return;
    }
    m_ownsDevice = true;
    m_clip = clip;
    m_session = m_device.NewSessionId();
  }
  // Only the video track's port is kept; the stream accepts a data connection only from it.
  if (TrackOf(request.url) == "video") m_videoClientPort = *transport.clientPort;
  const std::string answer = request.Header("Transport") + ";server_port=" + std::to_string(LocalPort(m_dataListener));
  Answer(RtspResponse(200, request.CSeq(), {{"Session", m_session}, {"Transport", answer}}));
}

void CControlConnection::Play(const RtspRequest& request) {
  PlayRange range;
  // PLAY needs a successful SETUP, no running stream, and a listener not yet handed over;
  // otherwise 455.
  if (!m_ownsDevice || m_stream || m_dataListener < 0) {
    Answer(RtspResponse(455, request.CSeq()));
    return;
  }
  if (!ParsePlayRange(request.Header("Range"), &range)) {
    Answer(RtspResponse(457, request.CSeq()));
    return;
  }
  CaptureSettings settings;
  settings.clip = m_clip;
  m_clip->Select(range, &settings.first, &settings.end);
  settings.listener = m_dataListener;
  settings.peerAddress = m_peerAddress;
  settings.clientPort = m_videoClientPort;
  settings.playCseq = request.CSeq();
  // The 200 goes out before the stream starts; the stream's end message later answers the same
  // CSeq a second time.
  Answer(RtspResponse(200, request.CSeq(), {{"Session", m_session}}));
  m_device.PlayStarted();
  if (const std::optional<uint32_t> part = m_device.Options().unfinishedEndBytes) {
    // The start of the end message, and then nothing on either connection, which stay open.
    const std::string end = RtspResponse(200, request.CSeq(), {{"Session", m_session}});
    {
      std::lock_guard<std::mutex> hold(m_sendLock);
      // At most one byte less than the whole message is sent, so it never completes; the listener
      // stays with the connection and m_stalled silences everything after.
      SendAll(m_fd, end.data(), std::min<size_t>(*part, end.size() - 1));
    }
    m_stalled = true;
    return;
  }
  // Cleared before the stream takes the listener, so EndCapture won't close a descriptor the
  // stream now closes itself.
  m_dataListener = -1;   // the stream owns it now
  // These callbacks run on the stream's thread: Answer takes the lock and m_stalled is atomic.
  m_stream = std::make_unique<CCaptureStream>(
      m_device, settings, [this](const std::string& text) { Answer(text); }, [this] { AbortConnection(m_fd); },
      [this] { ::shutdown(m_fd, SHUT_RDWR); }, [this] { m_stalled = true; });
}

void CControlConnection::Teardown(const RtspRequest& request) {
  // The stream is joined before answering, so no stream message can follow the TEARDOWN's 200.
  EndCapture();
  Answer(RtspResponse(200, request.CSeq()));
}

void CControlConnection::GetParameter(const RtspRequest& request) {
  const std::string type = request.Header("Content-Type");
  if (type == "application/x-txt") {
    Answer(RtspResponse(200, request.CSeq(), {{"Content-Type", "application/x-txt"}}, m_device.TextRecordBody()));
  } else if (type == "application/x-queue") {
    // One place per connection: repeated asks get the same place, written in hexadecimal (26 as
    // "1A").
    if (!m_place) m_place = m_device.Queue().IssuePlace();
    char place[16];
    std::snprintf(place, sizeof place, "%X", *m_place);
    Answer(RtspResponse(200, request.CSeq(), {{"Content-Type", "application/x-queue"}}, place));
  } else {
    Answer(RtspResponse(451, request.CSeq()));
  }
}

void CControlConnection::EndCapture() {
  // The stream goes first, before the queue is released, so the device isn't freed while frames
  // still flow.
  m_stream.reset();   // stops and joins the stream, closes its data port
  if (m_dataListener >= 0) ::close(m_dataListener);
  m_dataListener = -1;
  // Releases the queue only if this connection claimed it, leaving another connection's claim
  // alone.
  if (m_ownsDevice) m_device.Queue().Release();
  m_ownsDevice = false;
  m_clip = nullptr;
  m_videoClientPort = 0;
}

#include "StreamStart.h"

#include "DeviceReach.h"

#include <algorithm>

namespace {

// How often the wait looks at the receiver's count while it waits on the control connection.
constexpr DWORD kFrameLookMs = 50;

}  // namespace

StreamStart AwaitStreamStart(CRtspClient& rtsp, const CStreamReceiver* pReceiver, ULONGLONG playSentAt) {
  const char* unanswered = rtsp.UnansweredRequest();
  if (unanswered && std::string(unanswered) == "PLAY") return StreamStart::PlayUnanswered;
  if (!pReceiver) return StreamStart::Begun;
  const ULONGLONG deadline = playSentAt + rtsp.PlayAnswerWaitMs();
  // Once a frame came the wait for the end goes on without a limit: a silence after data is the receive
  // loop's to judge. Before it, the first bytes of a message begin nothing: a device can stop inside one.
  for (;;) {
    if (pReceiver->ChunksDelivered() > 0) return StreamStart::Begun;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    if (rtsp.WaitForWholeMessage((DWORD)std::min<ULONGLONG>(deadline - now, kFrameLookMs)))
      return StreamStart::Begun;
  }
  if (pReceiver->ChunksDelivered() > 0) return StreamStart::Begun;
  return rtsp.HoldsPartOfMessage() ? StreamStart::MessageUnfinished : StreamStart::NothingSent;
}

std::u16string StreamStartFailureText(StreamStart start, const CRtspClient& rtsp) {
  switch (start) {
    case StreamStart::PlayUnanswered:
      return win32::Utf8ToWide("Cordavex did not answer PLAY within " + SecondsText(rtsp.LastAnswerWaitMs()));
    case StreamStart::MessageUnfinished:
      return win32::Utf8ToWide("Cordavex sent nothing but part of a message (no data for " +
                               SecondsText(rtsp.PlayAnswerWaitMs()) + " after PLAY)");
    default:
      return win32::Utf8ToWide("Cordavex sent nothing (no data for " + SecondsText(rtsp.PlayAnswerWaitMs()) +
                               " after PLAY)");
  }
}

const char* StreamStartLogLine(StreamStart start) {
  switch (start) {
    case StreamStart::PlayUnanswered: return "No answer to PLAY";
    case StreamStart::MessageUnfinished: return "Part of a message and no data after PLAY";
    default: return "No data after PLAY";
  }
}

#include "StreamStart.h"

#include "DeviceReach.h"

StreamStart AwaitStreamStart(CRtspClient& rtsp, const CStreamReceiver* pReceiver, ULONGLONG playSentAt) {
  const char* unanswered = rtsp.UnansweredRequest();
  if (unanswered && std::string(unanswered) == "PLAY") return StreamStart::PlayUnanswered;
  if (!pReceiver) return StreamStart::Begun;
  const ULONGLONG deadline = playSentAt + rtsp.PlayAnswerWaitMs();
  const ULONGLONG now = GetTickCount64();
  // Data that flows ends nothing here: past the time-out the wait for the end goes on without a limit, and
  // a silence after data is the receive loop's to judge.
  if (now < deadline && rtsp.WaitForMessage((DWORD)(deadline - now))) return StreamStart::Begun;
  return pReceiver->ChunksDelivered() > 0 ? StreamStart::Begun : StreamStart::NothingSent;
}

std::u16string StreamStartFailureText(StreamStart start, DWORD firstDataTimeoutMs) {
  const std::string wait = SecondsText(firstDataTimeoutMs);
  return win32::Utf8ToWide(start == StreamStart::PlayUnanswered
                               ? "Cordavex did not answer PLAY within " + wait
                               : "Cordavex sent nothing (no data for " + wait + " after PLAY)");
}

const char* StreamStartLogLine(StreamStart start) {
  return start == StreamStart::PlayUnanswered ? "No answer to PLAY" : "No data after PLAY";
}

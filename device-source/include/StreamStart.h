// From PLAY to the stream's first data, as both capture sessions keep it: a device may take a while to cue,
// and a quiet spell before the first frame is no failure; but a device that leaves PLAY unanswered, or sends
// nothing at all, for the first-data time-out (counted from PLAY) ends the capture.
#pragma once

#include "RtspClient.h"
#include "StreamReceiver.h"

#include <string>

enum class StreamStart { Begun, PlayUnanswered, NothingSent };

// After PLAY, sent at playSentAt (GetTickCount64), has had its answer read: waits, until the first-data
// time-out, for the device's next message on the control connection (its end of the stream) or for the end
// of the connection; then Begun when the receiver has delivered data (or a message came). Without a
// receiver (no data is taken) only PLAY's answer counts.
StreamStart AwaitStreamStart(CRtspClient& rtsp, const CStreamReceiver* pReceiver, ULONGLONG playSentAt);

// The failure of a stream that did not begin: "Cordavex did not answer PLAY within 120 s", "Cordavex sent
// nothing (no data for 120 s after PLAY)".
std::u16string StreamStartFailureText(StreamStart start, DWORD firstDataTimeoutMs);
// The debug log's line for it.
const char* StreamStartLogLine(StreamStart start);

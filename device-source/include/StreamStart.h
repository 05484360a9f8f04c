// From PLAY to the stream's first data, as both capture sessions keep it: a device may take a while to cue,
// and a quiet spell before the first frame is no failure; but a device that leaves PLAY unanswered, or sends
// neither a frame nor a whole message for the first-data time-out (counted from PLAY), ends the capture.
#pragma once

#include "RtspClient.h"
#include "StreamReceiver.h"

#include <string>

enum class StreamStart {
  Begun,            // a frame came on the data connection, or a whole message (or the end) on the control one
  PlayUnanswered,   // PLAY's answer did not come within the first-data time-out
  NothingSent,      // neither a frame nor a byte of a message came within it
  MessageUnfinished,   // no frame came within it, and only the start of a message on the control connection
};

// After PLAY, sent at playSentAt (GetTickCount64), has had its answer read: waits, until the first-data
// time-out, for the receiver's first frame or the device's next whole message on the control connection (its
// end of the stream, an error event) or the end of that connection. Without a receiver (no data is taken) only
// PLAY's answer counts.
StreamStart AwaitStreamStart(CRtspClient& rtsp, const CStreamReceiver* pReceiver, ULONGLONG playSentAt);

// The failure of a stream that did not begin, naming the wait that ended it: "Cordavex did not answer PLAY
// within 120 s", "Cordavex sent nothing (no data for 120 s after PLAY)", "Cordavex sent nothing but part of a
// message (no data for 120 s after PLAY)": the first-data time-out, or for PLAY the wait its read had.
std::u16string StreamStartFailureText(StreamStart start, const CRtspClient& rtsp);
// The debug log's line for it.
const char* StreamStartLogLine(StreamStart start);

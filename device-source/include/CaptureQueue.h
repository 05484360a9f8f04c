// The rule of the device's capture queue, as the capture source filter's and the transport server's sessions
// keep it: a session asks for the device when it has no place yet or the device serves its place, waits for
// the status value to change while its place is ahead, and has lost its place once the device serves a
// number past it.
#pragma once

#include "RtspClient.h"

#include <windows.h>

#include <string>

// The device's queue number in a status value: "I" and up to eight hexadecimal digits, any other character
// counting as the digit 0; 0 for a value that does not begin with "I".
DWORD CordavexQueueNumber(const char* status);

enum class QueueTurn { Ask, Wait, PlaceLost };
// What a session with this place (0: none yet) does while the device serves the current number.
QueueTurn NextQueueTurn(DWORD place, DWORD current);

// The place after a try that did not set the stream up: a busy device (503) gives a session without a place
// one (GET_PARAMETER on the try's control connection); otherwise the session keeps the place it had.
DWORD PlaceAfterRefusal(CRtspClient& rtsp, int status, DWORD place);

// Whether the answer that refused the stream (its status line, "404 Not Found") says the device has no such
// stream: unlike a busy device's, asking again cannot change it, and the capture ends at once.
bool StreamIsMissing(const std::string& statusLine);
// The failure's text: "the device has no DVCPRO stream (404 Not Found)", the stream named by the "type" its
// requests ask for, the device's status line as it answered.
std::u16string MissingStreamText(const char* streamPath, const std::string& statusLine);

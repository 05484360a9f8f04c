// The sizes and waits of a live capture from the device, kept in one place: the sizes bound what the device
// may send, the waits are the capture's time constants, which tests shorten.
#pragma once

#include <windows.h>

// The largest video frame payload: the video pin's sample buffer.
constexpr DWORD CAPTURE_MAX_VIDEO_FRAME = 0x200000;
// The largest frame header the read-back takes (the pairs of a frame, its metadata blob among them).
constexpr DWORD CAPTURE_MAX_FRAME_HEADER = 0x20000;
// The audio payload of one frame is copied here before it goes to the audio track.
constexpr DWORD CAPTURE_AUDIO_SCRATCH_SIZE = 0x20000;
// One chunk of the data connection is a video frame and its audio frame, each with its header, and the
// length line: the receive buffer holds the largest.
constexpr DWORD CAPTURE_RECEIVE_BUFFER_SIZE = 0x280000;
static_assert(CAPTURE_RECEIVE_BUFFER_SIZE >=
              2 * (4 + CAPTURE_MAX_FRAME_HEADER) + CAPTURE_MAX_VIDEO_FRAME + CAPTURE_AUDIO_SCRATCH_SIZE + 16);
// "KEMU", the header length and the stream header, as the SDP carries them.
constexpr DWORD CAPTURE_HEADER_COPY_SIZE = 512;

// The rings between the receiving side and the spool writer, and between the video read-back and the audio pin.
constexpr DWORD VIDEO_SLOT_SIZE = 0x100000;
constexpr DWORD AUDIO_SLOT_SIZE = 0x40000;

struct CaptureLimits {
  // The video ring's slot, which is also the block in which the spool is written and read back: a multiple
  // of the sector size, and small enough that the largest chunk fits the ring. Tests make it smaller.
  DWORD videoSlotSize = VIDEO_SLOT_SIZE;
  DWORD labelWaitMs = 30000;             // the session's wait for the job's label
  DWORD queueRecheckMs = 10000;          // the pause before the device's queue number is looked at again
  DWORD errorEventPauseMs = 5000;        // after each of the three error events at the end of a failed capture
  DWORD dataReceiveTimeoutMs = 30000;    // a silence this long on the data connection is a time-out
  DWORD trackStopWaitMs = 10000;         // a track's Stop waits this long for the receive thread
  DWORD abortAcknowledgeWaitMs = 10000;  // a disk overrun's wait for the read-back to see the abort
  DWORD spoolRetrySleepMs = 100;         // the read-back's pause before it reads a short block again,
  DWORD spoolReadRetries = 12;           // and how often it does
};

// The values each session and track takes when it is made.
CaptureLimits& CaptureDefaultLimits();

// The room rule of the capture rings (the source filter's spool ring and the transport server's target
// ring): of 32 slots, one is being filled and one is the writer's, so once 30 slots wait for the writer the
// ring is full and takes nothing, not even a block that would complete no slot.
#pragma once

#include <windows.h>

#include <algorithm>

constexpr DWORD kCaptureRingSlots = 32;
constexpr DWORD kCaptureRingFullInFlight = 30;

// Whether a write that completes this many slots fits while inFlight slots wait for the writer.
constexpr bool CaptureRingHasRoom(DWORD inFlight, ULONGLONG slotsCompleted) {
  return inFlight + std::max<ULONGLONG>(slotsCompleted, 1) <= kCaptureRingFullInFlight;
}

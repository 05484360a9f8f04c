// Failure codes of the capture subsystems, each reported with its wide text.
#pragma once

#include <windows.h>

constexpr HRESULT E_CAPTURE_DISK_TOO_SLOW = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x2222);
constexpr HRESULT E_CAPTURE_CANNOT_CONNECT = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x2223);
constexpr HRESULT E_CAPTURE_DISCONNECTED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x2224);
constexpr HRESULT E_CAPTURE_QUEUE_PLACE_LOST = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x2225);
constexpr HRESULT E_CAPTURE_FRAME_DROPPED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x2226);

// The text that goes with a capture failure code; null for any other code.
LPCWSTR CaptureErrorText(HRESULT hr);

// The receive loop of a data connection: cuts the chunked stream into chunks and hands each payload, in
// place, to a callback on the receiving thread.
#pragma once

#include <winsock2.h>

#include "DeviceNetworkLimits.h"

#include <atomic>
#include <string>

// Called for every chunk with its payload and length; returns the buffer in which the receiver goes on (one
// of the size given to SetBuffer), or null to keep the current one. A length of 0 reports a receive
// time-out; data is then the buffer's start.
typedef BYTE* (*KemuDataCallback)(BYTE* data, DWORD length, void* user);

// What ReceiveKemu returns besides 0 (the loop was stopped) and a socket error (the receive failed).
// Every result but 0 means the stream ended without the session asking for it.
constexpr int KEMU_RECEIVE_NOT_READY = -1;   // no buffer was set, or the socket is no stream socket
constexpr int KEMU_RECEIVE_CLOSED = -2;      // the device closed the connection and no Stop came within
                                             // the socket's receive time-out
constexpr int KEMU_RECEIVE_TRUNCATED = -3;   // the device closed the connection inside a chunk
constexpr int KEMU_RECEIVE_CORRUPT = -4;     // a length line that is no length, or a chunk larger than the buffer
// Not the loop's own: what its owner makes of a loop it cut off because the loop outlived its stop.
constexpr int KEMU_RECEIVE_CUT_OFF = -5;

// What the way a receive loop ended means for the capture: S_OK when the session stopped it; any other end
// (a reset, a failed receive, a close without the session's stop, a corrupt stream) lost the device.
HRESULT ReceiveKemuResult(int lastError);

// The failure of a capture whose device fell silent, its connections open, for the receive time-out
// (milliseconds) after data: "Cordavex stopped sending (no data for 30 s)".
std::u16string CaptureStoppedSendingText(DWORD timeoutMs);

class CStreamReceiver {
 public:
  CStreamReceiver();
  ~CStreamReceiver();
  CStreamReceiver(const CStreamReceiver&) = delete;
  CStreamReceiver& operator=(const CStreamReceiver&) = delete;

  // The caller's buffer, which bounds a chunk (its length line included).
  void SetBuffer(BYTE* buffer, DWORD size);
  void SetCallback(KemuDataCallback callback, void* user);

  // Receives on s until the connection ends; every complete chunk is delivered before it returns. A
  // receive time-out is reported to the callback and the loop goes on. When the device closes the
  // connection at a chunk boundary the loop waits for Stop (the session stops it after the device's end
  // message) for as long as the socket's receive time-out, without limit when it has none. After Stop the
  // loop ends at the device's close, a failed receive or a receive time-out, with 0.
  int ReceiveKemu(SOCKET s);

  // Asks a running loop to end and waits (receiverStopWaitMs) until it has returned. A loop on a connection
  // that stays open and silent ends at its receive time-out, or when its socket is closed. True when the
  // loop returned within the wait or none was running.
  bool Stop();
  // Stop's request without its wait: for a stream the device has ended, whose loop ends at the data
  // connection's end whenever the session gets to stop it.
  void RequestStop();
  // Ends the running loop, or one that has yet to begin, and every later one, at the first receive that
  // fails, times out or finds the connection ended, with 0: for a connection its owner shuts down to cut it
  // off, or gives up on (from the callback of a time-out: the loop then ends on the callback's return).
  void Cancel();
  // For a stream whose control dialogue ended without the device's end message: the data connection's own
  // end decides. The running loop, or one that has yet to begin, and every later one, ends with 0 once the
  // device closes the connection at a chunk boundary (also when it closed it before); a reset or a close
  // inside a chunk ends it as if no stop had been asked. Does not wait.
  void FinishAtStreamEnd();
  // How long Stop waits for the loop.
  DWORD StopWaitMs() const { return m_limits.receiverStopWaitMs; }

  bool IsRunning() const { return m_running.load(); }
  // The chunks the receiver's loops have delivered, time-outs not counted.
  ULONGLONG ChunksDelivered() const { return m_delivered.load(); }

 private:
  bool StopRequested(DWORD waitMs);
  int AwaitStopAfterClose(SOCKET s);

  KemuDataCallback m_callback = nullptr;
  void* m_user = nullptr;
  HANDLE m_stop;
  HANDLE m_done;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_finishing{false};
  std::atomic<ULONGLONG> m_delivered{0};
  BYTE* m_buffer = nullptr;
  DWORD m_bufferSize = 0;
  const DeviceNetworkLimits m_limits;
};

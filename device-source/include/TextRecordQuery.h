// The device's status and format values asked of the device itself, for when DNS-SD is not running or the
// job names the device by its IPv4 address: the text-record GET_PARAMETER on a control connection of its
// own. Winsock must be started by the caller.
#pragma once

#include <winsock2.h>

#include "RtspResponse.h"

#include <mutex>
#include <string>

// Lets another thread end the queries of one owner: the socket of a query that waits on a silent device is
// shut down under its lock, never closed under it.
class CTextRecordQueryStop {
 public:
  // Ends the query running now; every later one returns at once.
  void Stop();
  // Called by the query: false once stopped.
  bool Enter(SOCKET s);
  void Leave();

 private:
  std::mutex m_lock;
  SOCKET m_socket = INVALID_SOCKET;
  bool m_stopped = false;
};

// Clears status and format, connects to address (IPv4, network byte order) at the control port, asks for
// the text record naming host in the request, and fills the values the answer carries. A device that
// refuses, answers other than 200 or stays silent for textRecordReceiveTimeoutMs (answerTimeoutMs when that is
// shorter) leaves both empty, as does a query that pStop (optional) ends. True when the answer carried a
// format value; otherwise *pWhy (optional) says what failed ("127.0.0.2:554 did not answer the text-record
// query within 5 s").
bool QueryTextRecord(ULONG address, const char* host, char (&status)[TEXT_VALUE_SIZE], char (&format)[TEXT_VALUE_SIZE],
                     CTextRecordQueryStop* pStop = nullptr, std::string* pWhy = nullptr);

// The device's status and format values asked of the device itself, for when DNS-SD is not running or the
// job names the device by its IPv4 address: the text-record GET_PARAMETER on a control connection of its
// own. Winsock must be started by the caller.
#pragma once

#include <winsock2.h>

#include "RtspResponse.h"

// Clears status and format, connects to address (IPv4, network byte order) at the control port, asks for
// the text record naming host in the request, and fills the values the answer carries. A device that
// refuses, answers other than 200 or stays silent for textRecordReceiveTimeoutMs leaves both empty.
void QueryTextRecord(ULONG address, const char* host, char (&status)[TEXT_VALUE_SIZE], char (&format)[TEXT_VALUE_SIZE]);

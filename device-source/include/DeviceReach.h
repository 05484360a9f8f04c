// Reaching a Cordavex device: finding it by its DNS-SD name or its address, and connecting to its control
// port, with the line that says what was tried and why it failed when the device cannot be reached.
// Winsock must be started by the caller.
#pragma once

#include <winsock2.h>

#include "BonjourResolver.h"
#include "TextRecordQuery.h"

#include <string>

// Finds the device named name: through DNS-SD, or with useQuery through its host name or address and the
// text-record query. Fills host, status and format and the device's first IPv4 address (network byte
// order). False when the device was not found (a host name that does not resolve counts as not found), with
// *pWhy saying what was tried and why it failed. hCancel ends a resolve early, pStop a query.
bool FindCordavex(const char* name, bool useQuery, CBonjourResolver& resolver, HANDLE hCancel,
                  CTextRecordQueryStop* pStop, char (&host)[HOST_NAME_SIZE], char (&status)[TEXT_VALUE_SIZE],
                  char (&format)[TEXT_VALUE_SIZE], ULONG* pAddress, std::string* pWhy);

// Binds s to any local port and connects it to the device's control port, waiting at most the limits'
// connectTimeoutMs for the device to take it. False with *pWhy ("127.0.0.2:554 refused the connection", ...).
bool ConnectToControlPort(SOCKET s, ULONG address, std::string* pWhy);

// "ADDRESS:PORT" of the device's control port.
std::string ControlPortName(ULONG address);
// A wait in milliseconds as the failure lines say it: "5 s", "0.2 s".
std::string SecondsText(DWORD ms);

// A request the device did not answer: "127.0.0.2:554 did not answer DESCRIBE within 30 s".
std::string UnansweredText(ULONG address, const char* method, DWORD waitMs);

// The failure text of a device that cannot be reached: "Cannot connect to Cordavex: " and why.
std::u16string CannotConnectText(const std::string& why);

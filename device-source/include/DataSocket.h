// One data connection to the device: the client socket whose port a SETUP announces, connected to the port
// the device answers with, handed from the session's thread to the receiving thread with a two-semaphore
// handshake, and the receive loop that runs on it.
#pragma once

#include <winsock2.h>

#include "DeviceNetworkLimits.h"
#include "StreamReceiver.h"

#include <atomic>

class CDataSocket {
 public:
  CDataSocket();
  ~CDataSocket();   // closes every socket still open
  CDataSocket(const CDataSocket&) = delete;
  CDataSocket& operator=(const CDataSocket&) = delete;

  // Creates the TCP socket unless it exists, binds it to any local address at port (0: an ephemeral one)
  // and reads the bound port back into *pPort. INVALID_SOCKET when the socket cannot be made or bound.
  SOCKET Create(int port, int* pPort);

  // Mode 0 connects the created socket to address (IPv4, network byte order) and serverPort, trying twice;
  // a failure is printed and the socket still becomes the connected one, whose first receive then fails.
  // The mode is kept as the in-use flag. *pPort gets the client port.
  void Connect(BYTE mode, int serverPort, ULONG address, int* pPort);

  // The session's side of the hand-over: offers the connection and returns once the receiving thread has
  // taken it (true), or when hCancel (optional) is signalled first (false; the offer is withdrawn).
  bool SignalConnected(DWORD value, HANDLE hCancel = nullptr);
  // The receiving thread's side: takes an offered connection; false when none came within waitConnectedMs,
  // or when hCancel or hCancel2 (both optional) was signalled first.
  bool WaitConnected(HANDLE hCancel = nullptr, HANDLE hCancel2 = nullptr);
  // Set by the receiving thread once it has taken the connection.
  void MarkInUse() { m_inUse = 1; }

  // Closes the connection when it is in use.
  void Close();

  SOCKET Socket() const { return m_tcpSocket; }   // the created socket, until Connect takes it
  SOCKET ConnectedSocket() const { return m_connectedSocket.load(); }
  int ClientPort() const { return m_clientPort; }
  DWORD HandOverValue() const { return m_handOverValue; }
  CStreamReceiver& Receiver() { return m_receiver; }

 private:
  std::atomic<BYTE> m_inUse{0};
  // Read by the receiving thread while the session's thread may close it at the end of a capture.
  std::atomic<SOCKET> m_connectedSocket{INVALID_SOCKET};
  SOCKET m_tcpSocket = INVALID_SOCKET;
  SOCKET m_connectSocket = INVALID_SOCKET;
  HANDLE m_request;
  HANDLE m_acknowledge;
  int m_clientPort = 0;
  DWORD m_handOverValue = 0;
  const DeviceNetworkLimits m_limits;
  CStreamReceiver m_receiver;
};

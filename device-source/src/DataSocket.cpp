#include "DataSocket.h"

#include "PendingSignals.h"

#include <cstdio>

namespace {

int LocalPort(SOCKET s) {
  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace

CDataSocket::CDataSocket()
    : m_request(CreateSemaphoreA(nullptr, 0, 1, nullptr)),
      m_acknowledge(CreateSemaphoreA(nullptr, 0, 1, nullptr)),
      m_limits(DeviceNetworkDefaultLimits()) {}

CDataSocket::~CDataSocket() {
  for (SOCKET s : {m_connectedSocket.load(), m_tcpSocket, m_connectSocket}) {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  CloseHandle(m_request);
  CloseHandle(m_acknowledge);
}

SOCKET CDataSocket::Create(int port, int* pPort) {
  if (m_tcpSocket == INVALID_SOCKET) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons((USHORT)port);
    if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
    m_tcpSocket = s;
    m_clientPort = LocalPort(s);
  }
  if (pPort) *pPort = m_clientPort;
  return m_tcpSocket;
}

void CDataSocket::Connect(BYTE mode, int serverPort, ULONG address, int* pPort) {
  m_inUse = mode;
  if (mode == 0 && m_tcpSocket != INVALID_SOCKET) {
    m_connectSocket = m_tcpSocket;
    m_tcpSocket = INVALID_SOCKET;
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_addr.s_addr = address;
    device.sin_port = htons((USHORT)serverPort);
    if (connect(m_connectSocket, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0) {
      std::printf("failed connect (%d) -port %d\n", WSAGetLastError(), serverPort);
      if (connect(m_connectSocket, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0)
        std::printf("failed connect second time (%d) -port %d\n", WSAGetLastError(), serverPort);
    }
    m_connectedSocket = m_connectSocket;
    m_connectSocket = INVALID_SOCKET;
  }
  if (pPort) *pPort = m_clientPort;
}

bool CDataSocket::SignalConnected(DWORD value, HANDLE hCancel) {
  m_handOverValue = value;
  TakePending(m_acknowledge);
  ReleaseSemaphore(m_request, 1, nullptr);
  const HANDLE waits[] = {m_acknowledge, hCancel};
  const DWORD woke = WaitForMultipleObjects(hCancel ? 2 : 1, waits, FALSE, INFINITE);
  TakePending(m_request);
  return woke == WAIT_OBJECT_0;
}

bool CDataSocket::WaitConnected(HANDLE hCancel, HANDLE hCancel2) {
  HANDLE waits[3] = {m_request};
  DWORD count = 1;
  for (HANDLE h : {hCancel, hCancel2})
    if (h) waits[count++] = h;
  if (WaitForMultipleObjects(count, waits, FALSE, m_limits.waitConnectedMs) != WAIT_OBJECT_0) return false;
  TakePending(m_request);
  ReleaseSemaphore(m_acknowledge, 1, nullptr);
  return true;
}

void CDataSocket::Close() {
  if (!m_inUse) return;
  const SOCKET s = m_connectedSocket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
}

// Windows Sockets 2 as a layer over POSIX sockets: IPv4 TCP and UDP with the Windows behaviour callers rely
// on. A SOCKET is a handle of this layer, not a descriptor: handles come back only after every other free
// one, so a stale handle fails with WSAENOTSOCK instead of reaching a newer socket. closesocket from another
// thread ends a blocked call on the socket at once with WSAEINTR; a receive or send time-out reports
// WSAETIMEDOUT; SO_RCVTIMEO and SO_SNDTIMEO take milliseconds; sends never raise SIGPIPE; the last error is
// the thread's GetLastError value; gethostbyname fills a structure of the calling thread.
//
// fd_set, timeval and the FD_ macros are the system's (the C library declares them in every translation
// unit): handles stay below FD_SETSIZE so that they fit its bit sets, and select is this layer's, which
// ignores its first argument as Windows does. Translation units that include this header must not include
// the system's socket headers (<sys/socket.h>, <netinet/in.h>, <arpa/inet.h>, <netdb.h>).
#pragma once

#include <windows.h>

#include "winsock/wsaerror.h"

#include <sys/select.h>
#include <sys/time.h>

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

// Address families, socket types and protocols (IPv4 only).
#define AF_UNSPEC 0
#define AF_INET 2
#define PF_UNSPEC AF_UNSPEC
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK ((ULONG)0x7f000001)
#define INADDR_BROADCAST ((ULONG)0xffffffff)
#define INADDR_NONE 0xffffffff

// Socket options, with the Windows numbers.
#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_WAITALL 0x8

#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

#define SOMAXCONN 0x7fffffff

struct in_addr {
  union {
    struct {
      UCHAR s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      USHORT s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
};
#define s_addr S_un.S_addr
typedef struct in_addr IN_ADDR;

struct sockaddr {
  USHORT sa_family;
  CHAR sa_data[14];
};
typedef struct sockaddr SOCKADDR;

struct sockaddr_in {
  SHORT sin_family;
  USHORT sin_port;   // network byte order
  struct in_addr sin_addr;
  CHAR sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN;

struct linger {
  USHORT l_onoff;
  USHORT l_linger;
};

// Filled per thread by gethostbyname; valid until the thread's next call.
struct hostent {
  char* h_name;
  char** h_aliases;
  SHORT h_addrtype;
  SHORT h_length;
  char** h_addr_list;
};
#define h_addr h_addr_list[0]
typedef struct hostent HOSTENT;

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  USHORT iMaxSockets;
  USHORT iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

static_assert(sizeof(struct sockaddr) == 16);
static_assert(sizeof(struct sockaddr_in) == 16);
static_assert(sizeof(struct in_addr) == 4);

// Start-up: every other call fails with WSANOTINITIALISED until WSAStartup has succeeded; the last
// WSACleanup closes the sockets still open.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int bind(SOCKET s, const struct sockaddr* name, int namelen);
int connect(SOCKET s, const struct sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen);
int getsockname(SOCKET s, struct sockaddr* name, int* namelen);
int getpeername(SOCKET s, struct sockaddr* name, int* namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);

// Windows ignores nfds; so does this select. Returns the number of ready sockets, 0 on time-out.
int WinsockSelect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timeval* timeout);
#define select(nfds, readfds, writefds, exceptfds, timeout) WinsockSelect(nfds, readfds, writefds, exceptfds, timeout)

ULONG inet_addr(const char* cp);
char* inet_ntoa(struct in_addr in);   // a buffer of the calling thread
struct hostent* gethostbyname(const char* name);

inline USHORT htons(USHORT v) { return (USHORT)((v >> 8) | (v << 8)); }
inline USHORT ntohs(USHORT v) { return htons(v); }
inline ULONG htonl(ULONG v) { return __builtin_bswap32(v); }
inline ULONG ntohl(ULONG v) { return htonl(v); }

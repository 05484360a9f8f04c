// The socket layer against the Windows behaviour its callers rely on: a close from another thread ends a
// blocked call at once, time-outs report WSAETIMEDOUT, errors come back as WSA codes of the calling thread.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// This file's own loopback address, so that its sockets meet nobody else's.
const char* const kAddress = "127.0.3.1";

long ElapsedMs(Clock::time_point since) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

sockaddr_in Address(const char* host, USHORT port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = inet_addr(host);
  return in;
}

USHORT PortOf(SOCKET s) {
  sockaddr_in in{};
  int length = sizeof in;
  EXPECT_EQ(getsockname(s, (sockaddr*)&in, &length), 0);
  return ntohs(in.sin_port);
}

SOCKET Listener() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in in = Address(kAddress, 0);
  EXPECT_EQ(bind(s, (sockaddr*)&in, sizeof in), 0);
  EXPECT_EQ(listen(s, 4), 0);
  return s;
}

struct Pair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
};

Pair Connected(SOCKET listener) {
  Pair pair;
  pair.client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = Address(kAddress, PortOf(listener));
  EXPECT_EQ(connect(pair.client, (sockaddr*)&in, sizeof in), 0) << WSAGetLastError();
  pair.server = accept(listener, nullptr, nullptr);
  EXPECT_NE(pair.server, INVALID_SOCKET);
  return pair;
}

// Waits until the thread sleeps in the kernel, which is where a blocking call waits.
bool WaitUntilSleeping(long tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const Clock::time_point start = Clock::now();
  while (ElapsedMs(start) < 5000) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

// A blocked call and what it returns when another thread closes its socket.
struct BlockingCase {
  const char* name;
  // Sets up what the call needs and returns the socket the call blocks on.
  std::function<SOCKET(SOCKET listener, Pair& pair)> prepare;
  std::function<int(SOCKET s)> call;
};

TEST_F(WinsockTest, CloseFromAnotherThreadEndsBlockedCallsAtOnce) {
  const std::vector<BlockingCase> cases = {
      {"recv", [](SOCKET, Pair& pair) { return pair.client; },
       [](SOCKET s) {
         char buffer[16];
         return recv(s, buffer, sizeof buffer, 0);
       }},
      {"send", [](SOCKET, Pair& pair) {
         const DWORD small = 4096;
         setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, (const char*)&small, sizeof small);
         setsockopt(pair.server, SOL_SOCKET, SO_RCVBUF, (const char*)&small, sizeof small);
         return pair.client;
       },
       [](SOCKET s) {
         // Far more than both socket buffers hold while the peer reads nothing; kept, so that freeing it
         // is not part of the time measured.
         static std::vector<char> data(8 << 20);
         return send(s, data.data(), (int)data.size(), 0);
       }},
      {"accept", [](SOCKET listener, Pair&) { return listener; },
       [](SOCKET s) { return accept(s, nullptr, nullptr) == INVALID_SOCKET ? SOCKET_ERROR : 0; }},
      {"select", [](SOCKET, Pair& pair) { return pair.client; },
       [](SOCKET s) {
         fd_set read;
         FD_ZERO(&read);
         FD_SET((int)s, &read);
         return select(0, &read, nullptr, nullptr, nullptr);
       }},
  };
  for (const BlockingCase& c : cases) {
    SCOPED_TRACE(c.name);
    SOCKET listener = Listener();
    Pair pair = Connected(listener);
    const SOCKET target = c.prepare(listener, pair);

    std::atomic<long> tid{0};
    std::atomic<bool> returned{false};
    int result = 0, error = 0;
    Clock::time_point returnedAt;
    std::thread caller([&] {
      tid = syscall(SYS_gettid);
      result = c.call(target);
      error = WSAGetLastError();
      returnedAt = Clock::now();
      returned = true;
    });
    while (tid == 0) std::this_thread::yield();
    const bool sleeping = WaitUntilSleeping(tid);
    EXPECT_TRUE(sleeping);
    EXPECT_FALSE(returned);

    const Clock::time_point closedAt = Clock::now();
    ASSERT_EQ(closesocket(target), 0);
    caller.join();
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(error, WSAEINTR);
    const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(returnedAt - closedAt).count();
    EXPECT_LT(latency, 100000);
    RecordProperty(std::string("close_to_return_us_") + c.name, (int)latency);

    // The handle is gone for every later call.
    char byte;
    EXPECT_EQ(recv(target, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(target), SOCKET_ERROR);
    for (SOCKET s : {listener, pair.client, pair.server}) {
      if (s != target) closesocket(s);
    }
  }
}

TEST_F(WinsockTest, ReceiveTimeOutIsWsaeTimedOutAndTheSocketStaysUsable) {
  SOCKET listener = Listener();
  Pair pair = Connected(listener);
  const DWORD timeout = 50;
  ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof timeout), 0);
  DWORD read = 0;
  int length = sizeof read;
  ASSERT_EQ(getsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, (char*)&read, &length), 0);
  EXPECT_EQ(read, 50u);

  char buffer[8];
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(recv(pair.client, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_GE(ElapsedMs(start), 45);

  // The receiver loop goes on after a time-out, so the next data must still arrive.
  ASSERT_EQ(send(pair.server, "abc", 3, 0), 3);
  EXPECT_EQ(recv(pair.client, buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  // A send that cannot finish in its time-out reports the same code.
  const DWORD small = 4096;
  ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, (const char*)&small, sizeof small), 0);
  ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_SNDTIMEO, (const char*)&timeout, sizeof timeout), 0);
  std::vector<char> data(1 << 20);
  int sent;
  while ((sent = send(pair.client, data.data(), (int)data.size(), 0)) > 0) {
  }
  EXPECT_EQ(sent, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  for (SOCKET s : {listener, pair.client, pair.server}) closesocket(s);
}

TEST_F(WinsockTest, FailuresReportWindowsCodes) {
  SOCKET listener = Listener();
  const USHORT port = PortOf(listener);

  // A second socket on the same address and port.
  SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in taken = Address(kAddress, port);
  EXPECT_EQ(bind(second, (sockaddr*)&taken, sizeof taken), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  closesocket(second);

  // Nobody listens any more once the listener is closed.
  closesocket(listener);
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(client, (sockaddr*)&taken, sizeof taken), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(client);

  char byte;
  EXPECT_EQ(recv((SOCKET)12345, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket(23 /* AF_INET6 */, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  int type = 0, length = sizeof type;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, (char*)&type, &length), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_TYPE, (const char*)&type, sizeof type), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  closesocket(s);

  fd_set none;
  FD_ZERO(&none);
  timeval zero{0, 0};
  EXPECT_EQ(select(0, &none, nullptr, nullptr, &zero), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  // Each thread has its own last error.
  WSASetLastError(WSAEWOULDBLOCK);
  std::thread other([] { WSASetLastError(WSAECONNRESET); });
  other.join();
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(WinsockTest, ResetAndShutdownAreReportedWithoutSignals) {
  SOCKET listener = Listener();
  Pair pair = Connected(listener);
  // A zero linger makes the close abortive: the peer sees a reset.
  const linger abortive{1, 0};
  ASSERT_EQ(setsockopt(pair.server, SOL_SOCKET, SO_LINGER, (const char*)&abortive, sizeof abortive), 0);
  closesocket(pair.server);
  char byte;
  EXPECT_EQ(recv(pair.client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  // Sending on the broken connection fails with a code; the process gets no SIGPIPE.
  int result = 0;
  for (int i = 0; i < 3 && result != SOCKET_ERROR; ++i) result = send(pair.client, "x", 1, 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(pair.client);

  pair = Connected(listener);
  ASSERT_EQ(shutdown(pair.client, SD_SEND), 0);
  EXPECT_EQ(send(pair.client, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  EXPECT_EQ(recv(pair.server, &byte, 1, 0), 0);   // the peer sees the end of the stream
  ASSERT_EQ(shutdown(pair.client, SD_RECEIVE), 0);
  EXPECT_EQ(recv(pair.client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  for (SOCKET s : {listener, pair.client, pair.server}) closesocket(s);
}

TEST_F(WinsockTest, SelectReportsReadySocketsAndIgnoresItsFirstArgument) {
  SOCKET listener = Listener();
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = Address(kAddress, PortOf(listener));
  ASSERT_EQ(connect(client, (sockaddr*)&in, sizeof in), 0);

  // A pending connection makes the listener readable.
  fd_set read;
  FD_ZERO(&read);
  FD_SET((int)listener, &read);
  timeval wait{2, 0};
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &wait), 1);
  EXPECT_TRUE(FD_ISSET((int)listener, &read));
  SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);

  FD_ZERO(&read);
  FD_SET((int)client, &read);
  timeval zero{0, 0};
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &zero), 0);
  EXPECT_FALSE(FD_ISSET((int)client, &read));

  ASSERT_EQ(send(server, "hi", 2, 0), 2);
  fd_set write;
  FD_ZERO(&read);
  FD_ZERO(&write);
  FD_SET((int)client, &read);
  FD_SET((int)client, &write);
  EXPECT_EQ(select(1, &read, &write, nullptr, &wait), 2);
  EXPECT_TRUE(FD_ISSET((int)client, &read));
  EXPECT_TRUE(FD_ISSET((int)client, &write));
  char buffer[4];
  EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 2);

  // The end of the stream reads as readable, and recv then returns 0.
  closesocket(server);
  FD_ZERO(&read);
  FD_SET((int)client, &read);
  EXPECT_EQ(select(0, &read, nullptr, nullptr, &wait), 1);
  EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 0);
  closesocket(client);
  closesocket(listener);
}

TEST_F(WinsockTest, AClosedHandleIsNotHandedOutAgainAtOnce) {
  SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(first, INVALID_SOCKET);
  ASSERT_LT(first, (SOCKET)FD_SETSIZE);
  closesocket(first);
  std::vector<SOCKET> later;
  for (int i = 0; i < 100; ++i) {
    later.push_back(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_NE(later.back(), first);
  }
  for (SOCKET s : later) closesocket(s);
}

TEST(WinsockStartup, CallsNeedStartupAndTheLastCleanupClosesWhatIsOpen) {
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  struct VersionCase {
    WORD requested;
    int result;
    WORD granted;
  };
  for (const VersionCase& c : {VersionCase{MAKEWORD(2, 2), 0, MAKEWORD(2, 2)}, VersionCase{MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
                               VersionCase{MAKEWORD(3, 0), 0, MAKEWORD(2, 2)},
                               VersionCase{MAKEWORD(0, 1), WSAVERNOTSUPPORTED, 0}}) {
    WSADATA data{};
    EXPECT_EQ(WSAStartup(c.requested, &data), c.result) << c.requested;
    if (c.result == 0) {
      EXPECT_EQ(data.wVersion, c.granted);
      EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    }
  }
  // Three start-ups succeeded: two clean-ups leave the socket open, the third closes it.
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(WSACleanup(), 0);
  ASSERT_EQ(WSACleanup(), 0);
  int type = 0, length = sizeof type;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, (char*)&type, &length), 0);
  ASSERT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, (char*)&type, &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  WSACleanup();
}

}  // namespace

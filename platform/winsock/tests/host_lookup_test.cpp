// Address texts and host look-ups: the dotted forms inet_addr takes, and gethostbyname on many threads at
// once, each with a result of its own. Only names from the hosts file and address texts are looked up, so
// that no test sends a query to a name server.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

class HostLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

ULONG Bytes(unsigned a, unsigned b, unsigned c, unsigned d) {
  return htonl(a << 24 | b << 16 | c << 8 | d);
}

TEST(InetAddr, TakesTheDottedFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    ULONG expected;
  };
  const Case cases[] = {
      {"127.0.0.2", Bytes(127, 0, 0, 2)},
      {"10.1.2", Bytes(10, 1, 0, 2)},            // the last part fills two bytes
      {"10.65539", Bytes(10, 1, 0, 3)},          // and three
      {"16909060", Bytes(1, 2, 3, 4)},           // a single number is the whole address
      {"0x7f.0.0.01", Bytes(127, 0, 0, 1)},      // hexadecimal and octal parts
      {"010.0.0.1", Bytes(8, 0, 0, 1)},
      {"256.1.1.1", INADDR_NONE},
      {"1.2.3.4.5", INADDR_NONE},
      {"1..2.3", INADDR_NONE},
      {"1.2.3.", INADDR_NONE},
      {"1.2.3.4 ", INADDR_NONE},
      {"08.1.1.1", INADDR_NONE},                 // 8 is no octal digit
      {"0x", INADDR_NONE},
      {"dev1", INADDR_NONE},
      {"", INADDR_NONE},
      {nullptr, INADDR_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(inet_addr(c.text), c.expected) << (c.text ? c.text : "(null)");

  in_addr address;
  address.s_addr = Bytes(192, 0, 2, 17);
  EXPECT_STREQ(inet_ntoa(address), "192.0.2.17");
}

TEST_F(HostLookupTest, AddressTextsAndHostsFileNames) {
  hostent* host = gethostbyname("127.0.3.9");
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->h_name, "127.0.3.9");
  EXPECT_EQ(host->h_addrtype, AF_INET);
  EXPECT_EQ(host->h_length, 4);
  ULONG first;
  memcpy(&first, host->h_addr_list[0], 4);
  EXPECT_EQ(first, Bytes(127, 0, 3, 9));
  EXPECT_EQ(host->h_addr_list[1], nullptr);
  EXPECT_EQ(host->h_aliases[0], nullptr);

  host = gethostbyname("localhost");
  ASSERT_NE(host, nullptr);
  memcpy(&first, host->h_addr, 4);
  EXPECT_EQ(first, Bytes(127, 0, 0, 1));

  for (const char* notAName : {"1.2.3.999", "::1"}) {
    EXPECT_EQ(gethostbyname(notAName), nullptr) << notAName;
    EXPECT_EQ(WSAGetLastError(), WSANO_DATA) << notAName;
  }
}

TEST(HostLookupStartup, NeedsStartup) {
  EXPECT_EQ(gethostbyname("localhost"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// Sixteen threads look names up at the same moment; each checks its answers and that the structure it got
// is its own, untouched by the others' calls.
TEST_F(HostLookupTest, SixteenThreadsAtOnce) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 200;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char own[32];
      std::snprintf(own, sizeof own, "127.0.3.%d", 100 + t);
      const ULONG ownAddress = Bytes(127, 0, 3, 100 + t);
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        hostent* named = gethostbyname("localhost");
        ULONG address = 0;
        if (!named || named->h_addr_list[0] == nullptr) {
          failures.fetch_add(1);
          continue;
        }
        memcpy(&address, named->h_addr_list[0], 4);
        if (address != Bytes(127, 0, 0, 1)) failures.fetch_add(1);

        hostent* numeric = gethostbyname(own);
        if (!numeric || std::string(numeric->h_name) != own) {
          failures.fetch_add(1);
          continue;
        }
        std::this_thread::yield();   // let the other threads write their own entries meanwhile
        memcpy(&address, numeric->h_addr_list[0], 4);
        if (address != ownAddress || std::string(numeric->h_name) != own) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("lookups", kThreads * kRounds * 2);
  RecordProperty("milliseconds", (int)ms);
}

}  // namespace

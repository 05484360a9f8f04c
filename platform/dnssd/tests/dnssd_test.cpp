// Resolves against registrations made by another process, waited for with the Winsock select as device
// discovery waits: replies with the text values, changes seen by a resolve in progress, withdrawn and
// dead registrations no longer answered, record directories kept apart.
#include <winsock2.h>

#include <dns_sd.h>

#include "testsupport/ChildProcess.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace {

using zarn::test::CChildProcess;
using zarn::test::CTempFolder;

struct Reply {
  std::string fullName;
  std::string host;
  uint16_t port = 0;   // host byte order
  std::string status;
  std::string format;
  int count = 0;
};

std::string TextValue(uint16_t length, const unsigned char* txt, const char* key) {
  uint8_t size = 0;
  const void* value = TXTRecordGetValuePtr(length, txt, key, &size);
  return value ? std::string(static_cast<const char*>(value), size) : "";
}

void DNSSD_API OnResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char* fullName,
                              const char* host, uint16_t port, uint16_t txtLength, const unsigned char* txt,
                              void* context) {
  auto* reply = static_cast<Reply*>(context);
  EXPECT_EQ(error, kDNSServiceErr_NoError);
  reply->fullName = fullName;
  reply->host = host;
  reply->port = ntohs(port);
  reply->status = TextValue(txtLength, txt, "s");
  reply->format = TextValue(txtLength, txt, "f");
  ++reply->count;
}

// Waits for the reference's socket as device discovery does and processes one result when it came.
bool WaitAndProcess(DNSServiceRef ref, long milliseconds) {
  const SOCKET s = DNSServiceRefSockFD(ref);
  fd_set read;
  FD_ZERO(&read);
  FD_SET((int)s, &read);
  timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (select(0, &read, nullptr, nullptr, &wait) != 1) return false;
  EXPECT_EQ(DNSServiceProcessResult(ref), kDNSServiceErr_NoError);
  return true;
}

// One resolve from start to release: the reply, or nothing when none came in time.
std::optional<Reply> ResolveOnce(const char* name, long milliseconds = 2000) {
  Reply reply;
  DNSServiceRef ref = nullptr;
  EXPECT_EQ(DNSServiceResolve(&ref, 0, 0, name, "_Rtsp._tcp", "local", OnResolveReply, &reply), kDNSServiceErr_NoError);
  if (!ref) return std::nullopt;
  const bool ready = WaitAndProcess(ref, milliseconds);
  DNSServiceRefDeallocate(ref);
  if (!ready || reply.count == 0) return std::nullopt;
  return reply;
}

class DnssdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    UseDirectory(m_records.Path().string());
  }
  void TearDown() override { WSACleanup(); }

  // The directory of this process and of the peers it starts from now on.
  static void UseDirectory(const std::string& path) { setenv("ZARN_DNSSD_DIR", path.c_str(), 1); }

  CTempFolder m_records{"dnssd-records"};
};

TEST_F(DnssdTest, ResolvesWhatAnotherProcessRegistersUntilItIsWithdrawn) {
  CChildProcess peer(ZARN_DNSSD_PEER, {});
  ASSERT_EQ(peer.Ask("register Dev1 127.0.0.2 554 s=I0000001A f=PAL"), "registered");

  // Names compare without regard to case; the reply carries the host, the port and the text values.
  Reply reply;
  DNSServiceRef ref = nullptr;
  ASSERT_EQ(DNSServiceResolve(&ref, 0, 0, "dev1", "_Rtsp._tcp", "local.", OnResolveReply, &reply),
            kDNSServiceErr_NoError);
  ASSERT_TRUE(WaitAndProcess(ref, 2000));
  EXPECT_EQ(reply.count, 1);
  EXPECT_EQ(reply.fullName, "Dev1._Rtsp._tcp.local.");
  EXPECT_EQ(reply.host, "127.0.0.2");
  EXPECT_EQ(reply.port, 554);
  EXPECT_EQ(reply.status, "I0000001A");
  EXPECT_EQ(reply.format, "PAL");

  // A resolve in progress sees the record change, as the queue wait does.
  ASSERT_EQ(peer.Ask("update s=I0000001B f=PAL"), "updated");
  ASSERT_TRUE(WaitAndProcess(ref, 2000));
  EXPECT_EQ(reply.count, 2);
  EXPECT_EQ(reply.status, "I0000001B");

  // Nothing new: nothing to read.
  EXPECT_FALSE(WaitAndProcess(ref, 0));
  DNSServiceRefDeallocate(ref);

  // Withdrawn, the record goes with its folder, also under a resolve that waits on it.
  Reply later;
  ASSERT_EQ(DNSServiceResolve(&ref, 0, 0, "Dev1", "_Rtsp._tcp", "local", OnResolveReply, &later),
            kDNSServiceErr_NoError);
  ASSERT_TRUE(WaitAndProcess(ref, 2000));
  ASSERT_EQ(peer.Ask("withdraw"), "withdrawn");
  EXPECT_FALSE(ResolveOnce("Dev1", 200).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(m_records.Path()));

  // Registered again, it resolves again, and the resolve that waited sees it come back.
  ASSERT_EQ(peer.Ask("register Dev1 127.0.0.3 5554 s=I00000000 f=NTSC"), "registered");
  std::optional<Reply> again = ResolveOnce("Dev1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->host, "127.0.0.3");
  EXPECT_EQ(again->port, 5554);
  EXPECT_EQ(again->format, "NTSC");
  for (int wakes = 0; later.count < 2 && wakes < 5 && WaitAndProcess(ref, 2000); ++wakes) {
  }
  EXPECT_EQ(later.count, 2);
  EXPECT_EQ(later.host, "127.0.0.3");
  DNSServiceRefDeallocate(ref);
  EXPECT_EQ(peer.Wait(), 0);   // withdraws as it ends
  EXPECT_FALSE(ResolveOnce("Dev1", 200).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(m_records.Path()));
}

// Also when the record directory does not exist yet: the registration makes it, and the resolve sees that.
TEST_F(DnssdTest, ARecordAppearingDuringAResolveIsReported) {
  const std::string directories[] = {m_records.Path().string(), (m_records / "later" / "records").string()};
  for (const std::string& directory : directories) {
    SCOPED_TRACE(directory);
    UseDirectory(directory);
    Reply reply;
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(DNSServiceResolve(&ref, 0, 0, "Late", "_Rtsp._tcp", "local", OnResolveReply, &reply),
              kDNSServiceErr_NoError);
    EXPECT_FALSE(WaitAndProcess(ref, 0));
    CChildProcess peer(ZARN_DNSSD_PEER, {});
    ASSERT_EQ(peer.Ask("register Late 127.0.0.4 554 s=I00000001 f=NTSC"), "registered");
    // Each folder the registration makes may wake the resolve before the record is there.
    for (int i = 0; i < 8 && reply.count == 0 && WaitAndProcess(ref, 2000); ++i) {
    }
    EXPECT_EQ(reply.count, 1);
    EXPECT_EQ(reply.host, "127.0.0.4");
    EXPECT_EQ(reply.status, "I00000001");
    DNSServiceRefDeallocate(ref);
  }
}

TEST_F(DnssdTest, ARegistrationWhoseProcessDiedIsNotAnswered) {
  {
    CChildProcess peer(ZARN_DNSSD_PEER, {});
    ASSERT_EQ(peer.Ask("register Gone 127.0.0.2 554 f=NTSC"), "registered");
    ASSERT_TRUE(ResolveOnce("Gone").has_value());
    peer.Kill();   // no withdrawal: the record file stays behind
  }
  EXPECT_FALSE(ResolveOnce("Gone", 200).has_value());
  // The name is free again.
  CChildProcess next(ZARN_DNSSD_PEER, {});
  EXPECT_EQ(next.Ask("register Gone 127.0.0.5 554 f=NTSC"), "registered");
  std::optional<Reply> reply = ResolveOnce("Gone");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->host, "127.0.0.5");
}

TEST_F(DnssdTest, ALiveRegistrationKeepsItsName) {
  CChildProcess peer(ZARN_DNSSD_PEER, {});
  ASSERT_EQ(peer.Ask("register Taken 127.0.0.2 554 f=NTSC"), "registered");
  DNSServiceRef mine = nullptr;
  EXPECT_EQ(DNSServiceRegister(&mine, 0, 0, "TAKEN", "_Rtsp._tcp", nullptr, "127.0.0.9", htons(554), 0, nullptr,
                               nullptr, nullptr),
            kDNSServiceErr_NameConflict);
  EXPECT_EQ(mine, nullptr);
  ASSERT_EQ(peer.Ask("withdraw"), "withdrawn");
  ASSERT_EQ(DNSServiceRegister(&mine, 0, 0, "TAKEN", "_Rtsp._tcp", nullptr, "127.0.0.9", htons(554), 0, nullptr,
                               nullptr, nullptr),
            kDNSServiceErr_NoError);
  // The registration's own socket reports it once.
  EXPECT_TRUE(WaitAndProcess(mine, 0));
  DNSServiceRefDeallocate(mine);
}

TEST_F(DnssdTest, DirectoriesAreKeptApart) {
  CTempFolder other("dnssd-other");
  UseDirectory(other.Path().string());
  CChildProcess peer(ZARN_DNSSD_PEER, {});
  ASSERT_EQ(peer.Ask("register Apart 127.0.0.2 554 f=NTSC"), "registered");
  EXPECT_TRUE(ResolveOnce("Apart").has_value());
  UseDirectory(m_records.Path().string());
  EXPECT_FALSE(ResolveOnce("Apart", 200).has_value());
}

// Everything under a folder, as relative paths.
std::set<std::string> Listing(const std::filesystem::path& folder) {
  std::set<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  return names;
}

// A lookup only looks: a name nobody registered, the availability probe and a directory that does not exist yet
// leave the record directory as they found it.
TEST_F(DnssdTest, ALookupMakesNothing) {
  CChildProcess peer(ZARN_DNSSD_PEER, {});
  ASSERT_EQ(peer.Ask("register There 127.0.0.2 554 f=NTSC"), "registered");
  const std::set<std::string> before = Listing(m_records.Path());
  EXPECT_FALSE(ResolveOnce("Nobody", 100).has_value());
  Reply reply;
  DNSServiceRef ref = nullptr;
  ASSERT_EQ(DNSServiceResolve(&ref, 0, 0, "bogus", "_http._tcp", "local", OnResolveReply, &reply),
            kDNSServiceErr_NoError);
  DNSServiceRefDeallocate(ref);
  EXPECT_TRUE(ResolveOnce("There").has_value());
  EXPECT_EQ(Listing(m_records.Path()), before);

  const std::filesystem::path missing = m_records.Path() / "not" / "yet";
  UseDirectory(missing.string());
  EXPECT_FALSE(ResolveOnce("Nobody", 100).has_value());
  EXPECT_FALSE(std::filesystem::exists(m_records.Path() / "not"));
  EXPECT_EQ(Listing(m_records.Path()), before);
}

TEST_F(DnssdTest, BadArgumentsAndAnUnusableDirectory) {
  Reply reply;
  DNSServiceRef ref = nullptr;
  EXPECT_EQ(DNSServiceResolve(&ref, 0, 0, "x", "Rtsp", "local", OnResolveReply, &reply), kDNSServiceErr_BadParam);
  EXPECT_EQ(DNSServiceResolve(&ref, 0, 0, std::string(64, 'n').c_str(), "_Rtsp._tcp", "local", OnResolveReply, &reply),
            kDNSServiceErr_BadParam);
  EXPECT_EQ(DNSServiceResolve(&ref, 0, 0, "x", "_Rtsp._tcp", "local", nullptr, &reply), kDNSServiceErr_BadParam);
  EXPECT_EQ(DNSServiceProcessResult(nullptr), kDNSServiceErr_BadReference);
  EXPECT_EQ(DNSServiceRefSockFD(nullptr), (dnssd_sock_t)-1);

  // A directory that is a file: no service, as when the Bonjour service is not running.
  const std::string file = (m_records / "plain-file").string();
  std::ofstream(file) << "x";
  UseDirectory(file);
  EXPECT_EQ(DNSServiceResolve(&ref, 0, 0, "bogus", "_http._tcp", "local", OnResolveReply, &reply),
            kDNSServiceErr_ServiceNotRunning);
}

}  // namespace

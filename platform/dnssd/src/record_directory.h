// The record directory: one folder per service instance, holding the file "record" that its registering
// process writes (whole, by rename) and removes. Record files are read as outside input: another process
// wrote them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dnssd {

// Which process holds a record: its id, its start time (so that a reused id does not pass for it) and a
// number of the registration, so that two registrations of one process tell each other apart.
struct OwnerIdentity {
  long pid = 0;
  unsigned long long startTime = 0;
  uint64_t token = 0;
};

struct ServiceRecord {
  std::string name;     // instance name as registered
  std::string type;     // "_Rtsp._tcp", without a trailing dot
  std::string domain;   // "local", without a trailing dot
  std::string host;     // host target
  uint16_t port = 0;    // host byte order
  std::vector<uint8_t> txt;
  OwnerIdentity owner;
};

// The largest record file read; a TXT record holds at most 65535 bytes, written as hexadecimal.
constexpr size_t kMaxRecordFile = 160 * 1024;

// Where the records of this process live: $ZARN_DNSSD_DIR (chosen), else $XDG_RUNTIME_DIR/zarn-dnssd, else
// /tmp/zarn-dnssd-UID. Looks at nothing on disk.
struct RecordDirectoryPlace {
  std::string path;
  bool chosen = false;   // named by the user: made with its parents and followed if a link; otherwise it must
                         // be this user's own folder, not a link someone else put in a shared place
};
RecordDirectoryPlace RecordDirectoryPlaceOf();

enum class DirectoryState { Usable, Missing, Unusable };
// What is at the place now, without making anything.
DirectoryState InspectRecordDirectory(const RecordDirectoryPlace& place);

// The folder of the records this process sees, made if missing; empty, with a reason, when it cannot be
// used (kDNSServiceErr_ServiceNotRunning for the callers).
std::string RecordDirectory(std::string* pReason);

// The folder name of a service: instance, type and domain compared without regard to ASCII case, every
// byte but lower-case letters, digits and '-' escaped as %XX. Empty when the parts are too long.
std::string ServiceKey(std::string_view name, std::string_view type, std::string_view domain);

// The record file text and its parser. The parser refuses anything it does not fully understand.
std::string FormatRecord(const ServiceRecord& record);
bool ParseRecord(std::string_view text, ServiceRecord* pRecord);

// The identity of this process with a fresh registration number.
OwnerIdentity NewOwnerIdentity();
// Whether the owner is still running.
bool OwnerAlive(const OwnerIdentity& owner);

// A service's folder within the record directory, made if missing.
class CServiceFolder {
 public:
  // False when the folder cannot be made.
  bool Open(const std::string& directory, const std::string& key);
  // Names the folder without making it (a resolve only looks).
  void Locate(const std::string& directory, const std::string& key);
  const std::string& Path() const { return m_path; }
  std::string RecordPath() const { return m_path + "/record"; }

  // The record, when the file is there, parses and its owner runs; pRaw gets the file's text.
  bool Read(ServiceRecord* pRecord, std::string* pRaw = nullptr) const;
  // Replaces the record file whole, so that a reader sees the old or the new one.
  bool Write(const ServiceRecord& record) const;
  // Removes the record, and the folder when nothing else is in it.
  void Remove() const;

  // Serialises registrations of one service between processes (an advisory lock on the folder).
  class CLock {
   public:
    explicit CLock(const CServiceFolder& folder);
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // Whether the lock is held on the folder that is at the service's path now.
    bool Held() const;

   private:
    int m_fd;
    std::string m_path;
  };

 private:
  std::string m_path;
};

}  // namespace dnssd

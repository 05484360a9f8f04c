/*
 * Implements the on-disk side of the record directory: where it is, whether it may be used, how a
 * service's name becomes a folder name, and how a record file is written, strictly parsed and tied
 * to a running owner. A registration calls Open, takes a CLock, checks Held, then Reads and Writes
 * under it. Write goes through a temporary file and rename. A reader calls Read, which parses the
 * file and then drops it when the owner process has died. Remove deletes the record and, if it is
 * empty, the folder.
 */
#include "record_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dnssd {
namespace {

constexpr char kMagic[] = "zarn-dnssd-record 1";
constexpr size_t kMaxInstanceName = 63;   // one DNS label
constexpr size_t kMaxTypeOrDomain = 63;
constexpr size_t kMaxHost = 255;

const char kHex[] = "0123456789ABCDEF";

// With foldCase, upper-case letters are lowered first, so "My TV" and "my tv" both give "my%20tv".
// Every other byte outside [a-z0-9-] becomes %XX. For example, "_http._tcp" gives
// "%5Fhttp%2E%5Ftcp", so the '.' separators ServiceKey adds stay unambiguous and '/' can never
// split the path.
void AppendEscaped(std::string& out, std::string_view text, bool foldCase) {
  for (unsigned char c : text) {
    if (foldCase && c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (!foldCase && c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += (char)c;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inverse of AppendEscaped. The limit is checked after each decoded byte, so it bounds the
// decoded length, not the escaped text. Bytes other than '%' pass through as they are. A '%' needs
// two hex digits after it: "a%2" is refused, "a%2E" gives "a.".
bool Unescape(std::string_view text, size_t limit, std::string* pOut) {
  pOut->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *pOut += text[i];
    } else {
      if (i + 2 >= text.size()) return false;
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      *pOut += (char)(high << 4 | low);
      i += 2;
    }
    if (pOut->size() > limit) return false;
  }
  return true;
}

// Refuses odd lengths and anything over 65535 bytes, the TXT limit. "0a1F" gives {0x0A, 0x1F};
// empty text gives an empty vector.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* pOut) {
  if (text.size() % 2 != 0 || text.size() / 2 > 65535) return false;
  pOut->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    pOut->push_back((uint8_t)(high << 4 | low));
  }
  return true;
}

// Accepts only non-empty runs of decimal digits, with no sign or spaces, at most 20 characters
// (the digit count of the largest 64-bit value) and not above max.
template <class T>
bool ParseUnsigned(std::string_view text, T max, T* pOut) {
  if (text.empty() || text.size() > 20) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned long long next = value * 10 + (unsigned)(c - '0');
    if (next < value) return false;
    value = next;
  }
  if (value > (unsigned long long)max) return false;
  *pOut = (T)value;
  return true;
}

// The start time of a process in clock ticks since boot (field 22 of its stat file); 0 when unknown.
unsigned long long ProcessStartTime(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name in parentheses may hold spaces; the fields after it are plain numbers.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 1 is the pid and field 2 the command name, so the first word after ')' is field 3, and
  // twenty reads reach field 22.
  for (int index = 3; fields >> field; ++index) {
    if (index == 22) {
      unsigned long long value = 0;
      return ParseUnsigned<unsigned long long>(field, ~0ull, &value) ? value : 0;
    }
  }
  return 0;
}

// An existing entry of any kind counts as success, so callers must check what is actually there.
bool MakeFolder(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Starts searching at index 1 to skip the leading '/'. "/a/b/c" makes "/a", then "/a/b", then
// "/a/b/c", each 0700, and already-existing ones pass.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (!MakeFolder(path.substr(0, slash), 0700)) return false;
  }
  return MakeFolder(path, 0700);
}

}  // namespace

// A non-empty environment choice wins. Otherwise, for uid 1000 with no runtime dir, the path is
// "/tmp/zarn-dnssd-1000".
RecordDirectoryPlace RecordDirectoryPlaceOf() {
  if (const char* chosen = std::getenv("ZARN_DNSSD_DIR"); chosen && *chosen) return {chosen, true};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return {runtime && *runtime ? std::string(runtime) + "/zarn-dnssd" : "/tmp/zarn-dnssd-" + std::to_string(::getuid()),
          false};
}

DirectoryState InspectRecordDirectory(const RecordDirectoryPlace& place) {
  struct stat info;
  // Only a chosen place is followed through a link. For the default place, lstat reports a symlink
  // itself, which then fails S_ISDIR.
  if ((place.chosen ? ::stat(place.path.c_str(), &info) : ::lstat(place.path.c_str(), &info)) != 0)
    return errno == ENOENT ? DirectoryState::Missing : DirectoryState::Unusable;
  // A folder in a shared place must be ours, not a link someone else put there.
  if (!S_ISDIR(info.st_mode) || (!place.chosen && info.st_uid != ::getuid())) return DirectoryState::Unusable;
  return DirectoryState::Usable;
}

std::string RecordDirectory(std::string* pReason) {
  const RecordDirectoryPlace place = RecordDirectoryPlaceOf();
  // A chosen place is made with all its parents. The default place has only its last folder made,
  // so a missing parent fails here. The state is inspected afterwards because MakeFolder also
  // accepts existing non-folders.
  const bool made = place.chosen ? MakeFolders(place.path) : MakeFolder(place.path, 0700);
  if (!made || InspectRecordDirectory(place) != DirectoryState::Usable) {
    *pReason = "cannot use the record directory " + place.path;
    return "";
  }
  return place.path;
}

std::string ServiceKey(std::string_view name, std::string_view type, std::string_view domain) {
  // The limits apply to the unescaped text. Escaping can triple each part.
  if (name.size() > kMaxInstanceName || type.size() > kMaxTypeOrDomain || domain.size() > kMaxTypeOrDomain) return "";
  std::string key;
  AppendEscaped(key, name, true);
  key += '.';
  AppendEscaped(key, type, true);
  key += '.';
  AppendEscaped(key, domain, true);
  return key;
}

// Fixed line order: magic, owner (pid, start time, token), the four strings escaped without case
// folding, decimal port, then TXT as upper-case hex. An empty TXT gives "txt " with an empty
// value, which ParseRecord accepts.
std::string FormatRecord(const ServiceRecord& record) {
  std::string text = std::string(kMagic) + "\n";
  text += "owner " + std::to_string(record.owner.pid) + " " + std::to_string(record.owner.startTime) + " " +
          std::to_string(record.owner.token) + "\n";
  const std::pair<const char*, const std::string*> strings[] = {
      {"name", &record.name}, {"type", &record.type}, {"domain", &record.domain}, {"host", &record.host}};
  for (const auto& [label, value] : strings) {
    text += std::string(label) + " ";
    AppendEscaped(text, *value, false);
    text += "\n";
  }
  text += "port " + std::to_string(record.port) + "\n";
  text += "txt ";
  for (uint8_t b : record.txt) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += "\n";
  return text;
}

bool ParseRecord(std::string_view text, ServiceRecord* pRecord) {
  if (text.size() > kMaxRecordFile) return false;
  ServiceRecord record;
  // One bit per label. 127 means all seven were seen, and a repeated label is refused.
  unsigned seen = 0;
  size_t at = 0;
  bool first = true;
  // Empty text never enters the loop, leaves seen at 0 and is refused.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;   // a record file ends with a line end
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view label = line.substr(0, space), value = line.substr(space + 1);
    unsigned bit;
    bool ok;
    if (label == "owner") {
      bit = 1;
      const size_t second = value.find(' ');
      // The third space is searched only after a second is found, so "owner 5 7" fails rather than
      // reading past the end.
      const size_t third = second == std::string_view::npos ? second : value.find(' ', second + 1);
      ok = third != std::string_view::npos &&
           ParseUnsigned<long>(value.substr(0, second), 0x7fffffff, &record.owner.pid) && record.owner.pid > 0 &&
           ParseUnsigned<unsigned long long>(value.substr(second + 1, third - second - 1), ~0ull,
                                             &record.owner.startTime) &&
           ParseUnsigned<uint64_t>(value.substr(third + 1), ~(uint64_t)0, &record.owner.token);
    } else if (label == "name") {
      bit = 2;
      ok = Unescape(value, kMaxInstanceName, &record.name);
    } else if (label == "type") {
      bit = 4;
      ok = Unescape(value, kMaxTypeOrDomain, &record.type);
    } else if (label == "domain") {
      bit = 8;
      ok = Unescape(value, kMaxTypeOrDomain, &record.domain);
    } else if (label == "host") {
      bit = 16;
      ok = Unescape(value, kMaxHost, &record.host) && !record.host.empty();
    } else if (label == "port") {
      bit = 32;
      ok = ParseUnsigned<uint16_t>(value, 0xFFFF, &record.port);
    } else if (label == "txt") {
      bit = 64;
      ok = ParseHexBytes(value, &record.txt);
    } else {
      return false;
    }
    if (!ok || (seen & bit)) return false;
    seen |= bit;
  }
  if (seen != 127) return false;
  *pRecord = std::move(record);
  return true;
}

OwnerIdentity NewOwnerIdentity() {
  // The start time is read from /proc once per process. Each call draws a fresh token, with the
  // first random_device draw shifted into the upper 32 bits.
  static const unsigned long long startTime = ProcessStartTime(::getpid());
  OwnerIdentity owner;
  owner.pid = ::getpid();
  owner.startTime = startTime;
  std::random_device random;
  owner.token = (uint64_t)random() << 32 | random();
  return owner;
}

bool OwnerAlive(const OwnerIdentity& owner) {
  if (owner.pid <= 0) return false;
  // Signal 0 only probes for the process. EPERM means it exists under another user, so it still
  // counts as alive.
  if (::kill((pid_t)owner.pid, 0) != 0 && errno != EPERM) return false;
  // A process that runs under the same id is the owner only when it started at the same moment.
  return owner.startTime == 0 || ProcessStartTime(owner.pid) == owner.startTime;
}

// Makes only the service's own folder, so the record directory must already exist.
bool CServiceFolder::Open(const std::string& directory, const std::string& key) {
  if (key.empty()) return false;
  Locate(directory, key);
  return MakeFolder(m_path, 0700);
}

void CServiceFolder::Locate(const std::string& directory, const std::string& key) {
  m_path = directory + "/" + key;
}

bool CServiceFolder::Read(ServiceRecord* pRecord, std::string* pRaw) const {
  // O_NOFOLLOW refuses a symlink placed at the record path.
  const int fd = ::open(RecordPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text;
  char buffer[8192];
  bool tooLong = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading stops once the text would pass kMaxRecordFile, and the whole file is then refused
    // rather than cut short.
    if (text.size() + (size_t)n > kMaxRecordFile) {
      tooLong = true;
      break;
    }
    text.append(buffer, (size_t)n);
  }
  ::close(fd);
  ServiceRecord record;
  // A record whose owner has died reads as absent. This lets a later registration take over the
  // name of a crashed process.
  if (tooLong || !ParseRecord(text, &record) || !OwnerAlive(record.owner)) return false;
  *pRecord = std::move(record);
  if (pRaw) *pRaw = std::move(text);
  return true;
}

bool CServiceFolder::Write(const ServiceRecord& record) const {
  // The temporary name is unique per pid and token. It sits in the same folder so the rename
  // atomically replaces "record".
  const std::string temporary = m_path + "/.record-" + std::to_string(record.owner.pid) + "-" +
                                std::to_string(record.owner.token);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string text = FormatRecord(record);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += (size_t)n;
  }
  ::close(fd);
  // After a short write or a failed rename the temporary file is deleted, and the old record stays
  // as it was.
  if (written != text.size() || ::rename(temporary.c_str(), RecordPath().c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void CServiceFolder::Remove() const {
  ::unlink(RecordPath().c_str());
  // The folder goes with its record. One that still holds another file (the temporary record of a writer
  // that died before its rename) stays.
  ::rmdir(m_path.c_str());
}

// If the folder cannot be opened, m_fd is -1 and Held reports false. Otherwise this blocks until
// the exclusive flock is obtained, retrying on EINTR. The lock lasts until the destructor closes
// the descriptor.
CServiceFolder::CLock::CLock(const CServiceFolder& folder)
    : m_fd(::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_path(folder.Path()) {
  if (m_fd >= 0) {
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

bool CServiceFolder::CLock::Held() const {
  // A registration that removed the folder while this one waited for the lock leaves a lock on a folder that
  // is gone (or has been made anew).
  struct stat locked, named;
  // Matching device and inode show that the locked descriptor still refers to the folder now at
  // the path. A folder removed, or removed and made anew, fails this check.
  return m_fd >= 0 && ::fstat(m_fd, &locked) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
         locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

CServiceFolder::CLock::~CLock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace dnssd

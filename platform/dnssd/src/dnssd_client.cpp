// Resolves and registrations over the record directory. Each reference owns an epoll instance that holds
// a wake-up event (a reply is ready) and, for a resolve, an inotify watch on the service's folder (or on the
// nearest folder above it while it is missing), so that one descriptor, handed to Winsock as a SOCKET,
// becomes readable when a reply may be waiting.
#include <dns_sd.h>
#include <dnssd_directory.h>

#include "record_directory.h"
#include "winsock/descriptors.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using dnssd::CServiceFolder;
using dnssd::ServiceRecord;

namespace {

constexpr dnssd_sock_t kNoSocket = (dnssd_sock_t)-1;

std::string WithoutTrailingDot(const char* text) {
  std::string s = text ? text : "";
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const std::string end(suffix);
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// "_service._tcp" or "_service._udp".
bool ValidServiceType(const std::string& type) {
  return type.size() > 5 && type[0] == '_' && (EndsWithNoCase(type, "._tcp") || EndsWithNoCase(type, "._udp"));
}

// The instance label of a full name: dots and backslashes escaped with a backslash, spaces and control
// bytes as \DDD.
std::string FullName(const ServiceRecord& record) {
  std::string full;
  for (unsigned char c : record.name) {
    if (c == '.' || c == '\\') {
      full += '\\';
      full += (char)c;
    } else if (c <= ' ' || c == 0x7F) {
      char code[5];
      code[0] = '\\';
      code[1] = (char)('0' + c / 100);
      code[2] = (char)('0' + c / 10 % 10);
      code[3] = (char)('0' + c % 10);
      code[4] = '\0';
      full += code;
    } else {
      full += (char)c;
    }
  }
  return full + "." + record.type + "." + record.domain + ".";
}

std::string LocalHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

}  // namespace

// One resolve or registration.
struct DNSServiceOperation {
  virtual ~DNSServiceOperation() {
    if (m_socket != kNoSocket) winsock::ReleaseDescriptor(m_socket);
    if (m_wake >= 0) ::close(m_wake);
    if (m_epoll >= 0) ::close(m_epoll);
  }

  virtual DNSServiceErrorType ProcessResult() = 0;

  // The epoll instance with the wake-up event in it, and the SOCKET the caller waits on.
  bool OpenDescriptor() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0 || !Watch(m_wake)) return false;
    m_socket = winsock::AdoptDescriptor(::fcntl(m_epoll, F_DUPFD_CLOEXEC, 0));
    return m_socket != kNoSocket;
  }

  bool Watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
  }

  void Wake() {
    const uint64_t one = 1;
    ssize_t ignored = ::write(m_wake, &one, sizeof one);
    (void)ignored;
  }

  // Blocks until the descriptor is readable, then takes the wake-ups (a resolve takes its watch's events).
  void WaitAndDrain() {
    pollfd p{m_epoll, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    uint64_t count;
    while (::read(m_wake, &count, sizeof count) > 0) {
    }
  }

  int m_epoll = -1;
  int m_wake = -1;
  dnssd_sock_t m_socket = kNoSocket;
};

namespace {

// A resolve only looks: it makes no folder. While the service's folder (or the record directory) is missing,
// it watches the nearest folder above it that exists, so that the folder's appearance wakes it.
class CResolve : public DNSServiceOperation {
 public:
  CResolve(DNSServiceResolveReply callback, void* context) : m_callback(callback), m_context(context) {}
  ~CResolve() override {
    if (m_inotify >= 0) ::close(m_inotify);
  }

  DNSServiceErrorType Start(const dnssd::RecordDirectoryPlace& place, const std::string& key) {
    m_place = place;
    m_folder.Locate(place.path, key);
    if (!OpenDescriptor()) return kDNSServiceErr_ServiceNotRunning;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) return kDNSServiceErr_NoMemory;
    // Watch first, then look: a record written in between is seen either way.
    if (!Watch(m_inotify) || !WatchTowardsFolder()) return kDNSServiceErr_ServiceNotRunning;
    ServiceRecord record;
    if (ReadRecord(&record)) Wake();
    return kDNSServiceErr_NoError;
  }

  DNSServiceErrorType ProcessResult() override {
    WaitAndDrain();
    DrainEvents();
    WatchTowardsFolder();
    ServiceRecord record;
    std::string raw;
    if (!ReadRecord(&record, &raw)) {
      m_delivered = false;   // a record that comes back is a new reply
      return kDNSServiceErr_NoError;
    }
    if (m_delivered && raw == m_lastRaw) return kDNSServiceErr_NoError;
    m_delivered = true;
    m_lastRaw = raw;
    const std::string fullName = FullName(record);
    const uint16_t port = (uint16_t)(record.port >> 8 | record.port << 8);
    m_callback(this, 0, kDNSServiceInterfaceIndexLocalOnly, kDNSServiceErr_NoError, fullName.c_str(),
               record.host.c_str(), port, (uint16_t)record.txt.size(), record.txt.data(), m_context);
    return kDNSServiceErr_NoError;
  }

 private:
  static bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  static std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
  }

  // The service's folder when it exists, else the nearest existing folder above it.
  std::string NearestFolder() const {
    std::string path = m_folder.Path();
    while (!Exists(path) && path != "/" && path != ".") path = Parent(path);
    return path;
  }

  // False only when the service's folder exists and cannot be watched.
  bool WatchTowardsFolder() {
    if (m_folderWatch >= 0) return true;
    for (std::string nearest = NearestFolder();;) {
      const bool isFolder = nearest == m_folder.Path();
      const uint32_t mask = isFolder ? IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM
                                     : IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
      const int watch = ::inotify_add_watch(m_inotify, nearest.c_str(), mask);
      if (watch < 0) return !isFolder;
      if (isFolder) {
        m_folderWatch = watch;
        // The folders above no longer matter.
        for (const int above : m_aboveWatches) {
          if (above != watch) ::inotify_rm_watch(m_inotify, above);
        }
        m_aboveWatches.clear();
        return true;
      }
      m_aboveWatches.push_back(watch);
      // A folder made between the look and the watch is found by looking again.
      const std::string again = NearestFolder();
      if (again == nearest) return true;
      nearest = again;
    }
  }

  // Takes the watch's events; a folder that went away is watched toward again.
  void DrainEvents() {
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(m_inotify, events, sizeof events);
      if (n <= 0) return;
      for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->wd == m_folderWatch && (event->mask & IN_IGNORED)) m_folderWatch = -1;
        at += (ssize_t)sizeof(inotify_event) + event->len;
      }
    }
  }

  bool ReadRecord(ServiceRecord* pRecord, std::string* pRaw = nullptr) const {
    return dnssd::InspectRecordDirectory(m_place) == dnssd::DirectoryState::Usable && m_folder.Read(pRecord, pRaw);
  }

  DNSServiceResolveReply m_callback;
  void* m_context;
  dnssd::RecordDirectoryPlace m_place;
  CServiceFolder m_folder;
  int m_inotify = -1;
  int m_folderWatch = -1;
  std::vector<int> m_aboveWatches;
  bool m_delivered = false;
  std::string m_lastRaw;
};

class CRegistration : public DNSServiceOperation {
 public:
  // How often a registration makes its folder again when another removed it under it.
  static constexpr int kFolderAttempts = 16;

  CRegistration(DNSServiceRegisterReply callback, void* context) : m_callback(callback), m_context(context) {}

  ~CRegistration() override {
    if (!m_registered) return;
    CServiceFolder::CLock hold(m_folder);
    ServiceRecord current;
    if (m_folder.Read(&current) && current.owner.token == m_record.owner.token) m_folder.Remove();
  }

  DNSServiceErrorType Start(const std::string& directory, const std::string& key, ServiceRecord record) {
    if (!OpenDescriptor()) return kDNSServiceErr_ServiceNotRunning;
    m_record = std::move(record);
    m_record.owner = dnssd::NewOwnerIdentity();
    // A registration of the name that ends removes the folder; one that waited for its lock meanwhile makes
    // the folder again.
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
      if (!m_folder.Open(directory, key)) return kDNSServiceErr_ServiceNotRunning;
      CServiceFolder::CLock hold(m_folder);
      if (!hold.Held()) continue;
      ServiceRecord current;
      if (m_folder.Read(&current)) return kDNSServiceErr_NameConflict;   // held by a live registration
      if (!m_folder.Write(m_record)) return kDNSServiceErr_ServiceNotRunning;
      m_registered = true;
      Wake();
      return kDNSServiceErr_NoError;
    }
    return kDNSServiceErr_ServiceNotRunning;
  }

  DNSServiceErrorType UpdateText(const void* txt, uint16_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(txt);
    m_record.txt.assign(bytes, bytes + length);
    CServiceFolder::CLock hold(m_folder);
    return m_folder.Write(m_record) ? kDNSServiceErr_NoError : kDNSServiceErr_Unknown;
  }

  DNSServiceErrorType ProcessResult() override {
    WaitAndDrain();
    if (m_reported || !m_callback) return kDNSServiceErr_NoError;
    m_reported = true;
    const std::string type = m_record.type + ".", domain = m_record.domain + ".";
    m_callback(this, kDNSServiceFlagsAdd, kDNSServiceErr_NoError, m_record.name.c_str(), type.c_str(),
               domain.c_str(), m_context);
    return kDNSServiceErr_NoError;
  }

 private:
  DNSServiceRegisterReply m_callback;
  void* m_context;
  CServiceFolder m_folder;
  ServiceRecord m_record;
  bool m_registered = false;
  bool m_reported = false;
};

}  // namespace

DNSServiceErrorType DNSSD_API DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char* name,
                                                const char* regtype, const char* domain,
                                                DNSServiceResolveReply callBack, void* context) {
  if (!sdRef || !name || !regtype || !domain || !callBack) return kDNSServiceErr_BadParam;
  *sdRef = nullptr;
  const std::string type = WithoutTrailingDot(regtype);
  if (!ValidServiceType(type)) return kDNSServiceErr_BadParam;
  const std::string key = dnssd::ServiceKey(name, type, WithoutTrailingDot(domain));
  if (key.empty()) return kDNSServiceErr_BadParam;
  const dnssd::RecordDirectoryPlace place = dnssd::RecordDirectoryPlaceOf();
  if (dnssd::InspectRecordDirectory(place) == dnssd::DirectoryState::Unusable) return kDNSServiceErr_ServiceNotRunning;
  auto* resolve = new CResolve(callBack, context);
  const DNSServiceErrorType result = resolve->Start(place, key);
  if (result != kDNSServiceErr_NoError) {
    delete resolve;
    return result;
  }
  *sdRef = resolve;
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSSD_API DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char* name,
                                                 const char* regtype, const char* domain, const char* host,
                                                 uint16_t port, uint16_t txtLen, const void* txtRecord,
                                                 DNSServiceRegisterReply callBack, void* context) {
  if (!sdRef || !regtype || (txtLen > 0 && !txtRecord)) return kDNSServiceErr_BadParam;
  *sdRef = nullptr;
  ServiceRecord record;
  record.name = name && *name ? name : LocalHostName();
  record.type = WithoutTrailingDot(regtype);
  record.domain = domain && *domain ? WithoutTrailingDot(domain) : "local";
  record.host = host && *host ? host : LocalHostName();
  record.port = (uint16_t)(port >> 8 | port << 8);
  if (txtLen) record.txt.assign(static_cast<const uint8_t*>(txtRecord), static_cast<const uint8_t*>(txtRecord) + txtLen);
  if (!ValidServiceType(record.type) || record.host.size() > 255) return kDNSServiceErr_BadParam;
  const std::string key = dnssd::ServiceKey(record.name, record.type, record.domain);
  if (key.empty()) return kDNSServiceErr_BadParam;
  std::string reason;
  const std::string directory = dnssd::RecordDirectory(&reason);
  if (directory.empty()) return kDNSServiceErr_ServiceNotRunning;
  auto* registration = new CRegistration(callBack, context);
  const DNSServiceErrorType result = registration->Start(directory, key, std::move(record));
  if (result != kDNSServiceErr_NoError) {
    delete registration;
    return result;
  }
  *sdRef = registration;
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSSD_API DNSServiceUpdateRecord(DNSServiceRef sdRef, DNSRecordRef RecordRef, DNSServiceFlags,
                                                     uint16_t rdlen, const void* rdata, uint32_t) {
  auto* registration = dynamic_cast<CRegistration*>(sdRef);
  // Only the primary TXT record of a registration exists here.
  if (!registration || RecordRef) return kDNSServiceErr_BadReference;
  if (rdlen > 0 && !rdata) return kDNSServiceErr_BadParam;
  return registration->UpdateText(rdata, rdlen);
}

std::string DNSServiceRecordDirectory() {
  return dnssd::RecordDirectoryPlaceOf().path;
}

dnssd_sock_t DNSSD_API DNSServiceRefSockFD(DNSServiceRef sdRef) {
  return sdRef ? sdRef->m_socket : kNoSocket;
}

DNSServiceErrorType DNSSD_API DNSServiceProcessResult(DNSServiceRef sdRef) {
  return sdRef ? sdRef->ProcessResult() : kDNSServiceErr_BadReference;
}

void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef sdRef) {
  delete sdRef;
}

#include "registry_store.h"

#include "registry_text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32::registry {
namespace {

LONG ReadRegistryFile(const std::string& path, CRegKey& root) {
  root = CRegKey();
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return ERROR_SUCCESS;
  return ParseRegistry(text, root) ? ERROR_SUCCESS : ERROR_BADDB;
}

void MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

}  // namespace

LONG CRegistryStore::Current(CRegKey*& root) {
  std::string path = RegistryFilePath();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    m_cache = CCache();
    m_cache.valid = true;
    m_cache.path = path;
    root = &m_cache.root;
    return ERROR_SUCCESS;
  }
  if (!(m_cache.valid && m_cache.path == path && m_cache.dev == st.st_dev && m_cache.ino == st.st_ino &&
        m_cache.size == st.st_size && m_cache.mtime.tv_sec == st.st_mtim.tv_sec &&
        m_cache.mtime.tv_nsec == st.st_mtim.tv_nsec)) {
    m_cache.valid = false;
    LONG rc = ReadRegistryFile(path, m_cache.root);
    if (rc != ERROR_SUCCESS) return rc;
    m_cache.valid = true;
    m_cache.path = path;
    m_cache.dev = st.st_dev;
    m_cache.ino = st.st_ino;
    m_cache.size = st.st_size;
    m_cache.mtime = st.st_mtim;
  }
  root = &m_cache.root;
  return ERROR_SUCCESS;
}

LONG CRegistryStore::Modify(const std::function<LONG(CRegKey& root, bool& dirty)>& change) {
  std::string path = RegistryFilePath();
  MakeParents(path);
  std::string lockPath = path + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return ERROR_ACCESS_DENIED;
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  CRegKey root;
  LONG rc = ReadRegistryFile(path, root);
  bool dirty = false;
  if (rc == ERROR_SUCCESS) rc = change(root, dirty);
  if (rc == ERROR_SUCCESS && dirty) {
    std::string text = FormatRegistry(root);
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < text.size()) {
      ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += size_t(w);
    }
    if (fd >= 0) ok = (fsync(fd) == 0) && ok, ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
      unlink(tmp.c_str());
      rc = ERROR_CANTWRITE;
    }
    m_cache.valid = false;
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return rc;
}

}  // namespace win32::registry

namespace win32 {

std::string RegistryFilePath() {
  if (const char* p = std::getenv("ZARN_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/zarn/registry.reg";
}

}  // namespace win32

#include "registry_store.h"

#include "registry_text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <dirent.h>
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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return fsync(fd) == 0;
}

// Only the holder of the lock writes a temporary file, and renames it before letting go: under the lock, any
// temporary file of this registry is what a writer killed in between left.
void RemoveStaleTemporaryFiles(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = path.substr(path.rfind('/') + 1) + ".tmp.";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

// Replaces the file at path with text, atomically for readers. The text is written and synced into a file without
// a name, which gets its temporary name only just before the rename: a writer killed meanwhile (a Ctrl-C during a
// registration) leaves nothing behind but in that moment. Where the file system has no unnamed files, the
// temporary file is written under its name.
bool ReplaceFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (!WriteAll(fd, text)) {
      close(fd);
      return false;
    }
    const bool named = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0;
    close(fd);
    if (named) {
      if (rename(tmp.c_str(), path.c_str()) == 0) return true;
      unlink(tmp.c_str());
      return false;
    }
  }
  fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text);
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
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
    RemoveStaleTemporaryFiles(path);
    if (!ReplaceFile(path, FormatRegistry(root))) rc = ERROR_CANTWRITE;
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

// A disk of a few megabytes at a path for a test's length: a tmpfs where the machine lets the test mount one (as
// root), else a file size limit on the command run, which a write past it meets as a write meets a full disk.
#pragma once

#include <filesystem>
#include <iostream>
#include <string>

#include <sys/mount.h>

namespace zarn::test {

class CSmallDisk {
 public:
  CSmallDisk(const std::filesystem::path& path, size_t bytes) : m_path(path), m_bytes(bytes) {
    std::filesystem::create_directories(path);
    const std::string size = "size=" + std::to_string(bytes);
    m_mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) == 0;
    if (!m_mounted) std::cout << "no tmpfs can be mounted here: a file size limit stands in for the full disk\n";
  }
  ~CSmallDisk() {
    if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
  }
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  // The command as it runs on the disk.
  std::string Command(const std::string& command) const {
    if (m_mounted) return command;
    return "bash -c \"ulimit -f " + std::to_string(m_bytes / 1024) + "; trap '' XFSZ; exec " + command + "\"";
  }
  // What a write past the disk's end meets.
  const char* Cause() const { return m_mounted ? "No space left on device" : "File too large"; }

 private:
  std::filesystem::path m_path;
  size_t m_bytes;
  bool m_mounted = false;
};

}  // namespace zarn::test

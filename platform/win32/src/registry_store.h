// The registry file (RegistryFilePath): a parsed copy for readers, refreshed whenever the file changed, and
// changes that re-read the file under an exclusive lock and replace it atomically, so that writers in
// several processes lose nothing.
#pragma once

#include "registry_tree.h"

#include <functional>
#include <string>

#include <sys/types.h>
#include <time.h>

namespace win32::registry {

// One per process; its callers serialise the calls.
class CRegistryStore {
 public:
  // The current contents for reading, valid until the next call. A missing file is an empty registry, an
  // unreadable one ERROR_CANTREAD, a malformed one ERROR_BADDB.
  LONG Current(CRegKey*& root);

  // Applies change to the file's contents as they are under the file lock; change returns a Win32 code and
  // sets dirty when it altered anything, and only then is the file written.
  LONG Modify(const std::function<LONG(CRegKey& root, bool& dirty)>& change);

 private:
  struct CCache {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    std::string path;
    CRegKey root;
  };
  CCache m_cache;
};

}  // namespace win32::registry

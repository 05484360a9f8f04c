// How a capture into a target file shows its client that it waits for its turn in the device's capture
// queue: a named manual-reset event that the client makes before it starts the capture, and that the session
// signals while it waits. A server without a client that made one shows nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The event's name for the target path, as the client hands the path to Transport; a hash keeps it short and
// free of the characters object names may not hold.
inline std::string QueueWaitEventName(const std::string& target) {
  uint64_t hash = 0xCBF29CE484222325ULL;   // FNV-1a
  for (unsigned char c : target) hash = (hash ^ c) * 0x100000001B3ULL;
  char name[64];
  std::snprintf(name, sizeof name, "Local\\Wirelode.QueueWait.%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// A producer of the shared-memory feed in a process of its own: sends a KEMU stream from a file block by
// block through a named mapping and two named events.
//   kemu_feed_producer MAPPING READY DONE SOURCE BLOCK
// Block sizes cycle through BLOCK, a small odd size and half of BLOCK, so that frames and headers fall
// across block ends; none is above the mapping's data area. Says "ready" once the objects exist and
// "finished" after the closing block of length 0, then keeps the objects until stdin closes.
#include "KEMUFileReader.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr DWORD kDoneWaitMs = 10000;

void Say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 1;
  std::ifstream sourceFile(argv[4], std::ios::binary);
  const std::vector<char> source((std::istreambuf_iterator<char>(sourceFile)), std::istreambuf_iterator<char>());
  const DWORD block = std::min<DWORD>(std::strtoul(argv[5], nullptr, 10), KEMU_FEED_DATA_SIZE);
  if (block < 2) return 1;
  const DWORD sizes[3] = {block, 7919 % block + 1, block / 2};

  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, KEMU_FEED_MAPPING_SIZE, argv[1]);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, argv[3]);
  if (!mapping || !ready || !done) return 2;
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, KEMU_FEED_MAPPING_SIZE));
  if (!view) return 2;
  Say("ready");

  size_t sent = 0;
  for (int i = 0;; ++i) {
    const DWORD length = (DWORD)std::min<size_t>(sizes[i % 3], source.size() - sent);
    std::memcpy(view, source.data() + sent, length);
    std::memcpy(view + KEMU_FEED_DATA_SIZE, &length, sizeof length);
    SetEvent(ready);
    if (length == 0) break;
    sent += length;
    if (WaitForSingleObject(done, kDoneWaitMs) != WAIT_OBJECT_0) return 3;
  }
  Say("finished");

  char line[16];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  UnmapViewOfFile(view);
  CloseHandle(done);
  CloseHandle(ready);
  CloseHandle(mapping);
  return 0;
}

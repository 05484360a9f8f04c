// A second process for the tests: holds files open, feeds a named mapping, owns named events.
// Talks over stdin/stdout, one word per line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string ReadWord() {
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return "";
  std::string word(line);
  while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
  return word;
}

void Say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

// hold PATH: opens PATH for writing as a capture does, until told "close".
int Hold(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  Say("held");
  while (ReadWord() == "close") {
    CloseHandle(file);
    Say("closed");
  }
  return 0;
}

// feed MAPPING READY DONE COUNT: the shared-memory producer. Block i holds BlockByte(i, k); a block of
// length 0 ends the feed.
int Feed(const char* mappingName, const char* readyName, const char* doneName, int count) {
  const DWORD kData = 0x80000;
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kData + 4, mappingName);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName);
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, doneName);
  if (!mapping || !ready || !done) return 2;
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kData + 4));
  if (!view) return 3;
  Say("ready");
  if (ReadWord() != "go") return 4;
  for (int i = 0; i <= count; i++) {
    const DWORD length = i == count ? 0 : static_cast<DWORD>((i * 7919u) % kData) + 1;
    for (DWORD k = 0; k < length; k++) view[k] = static_cast<BYTE>(i * 31 + k * 7);
    std::memcpy(view + kData, &length, 4);
    SetEvent(ready);
    if (length == 0) break;
    if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0) return 5;
  }
  Say("finished");
  ReadWord();   // keep the objects until the reader is done with them
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(ready);
  CloseHandle(done);
  return 0;
}

// event NAME: creates a signalled manual-reset event and keeps it until stdin closes.
int Event(const char* name) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, name);
  if (!event) return 2;
  Say("ready");
  ReadWord();
  CloseHandle(event);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 3) return Hold(argv[2]);
  if (mode == "feed" && argc == 6) return Feed(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (mode == "event" && argc == 3) return Event(argv[2]);
  std::fprintf(stderr, "usage: win32_peer hold PATH | feed MAPPING READY DONE COUNT | event NAME\n");
  return 1;
}

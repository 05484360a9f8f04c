// A second process that writes a KEMU file the way a capture does: it creates the file, holds it open for
// writing and appends to it with pauses, on command. With "append" it opens an existing TARGET instead and
// appends after its end.
//   kemu_growing_writer TARGET SOURCE [append]
// stdin, one command a line: "write N" appends the next N bytes of SOURCE, "rest" what is left of it,
// "close" closes TARGET. Each command is answered on stdout ("open" first, once TARGET exists).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void Say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool append = argc == 4 && std::string(argv[3]) == "append";
  if (argc != 3 && !append) return 1;
  std::ifstream sourceFile(argv[2], std::ios::binary);
  const std::vector<char> source((std::istreambuf_iterator<char>(sourceFile)), std::istreambuf_iterator<char>());
  HANDLE target = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              append ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) return 2;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (append && !SetFilePointerEx(target, zero, nullptr, FILE_END)) return 2;
  Say("open");

  size_t written = 0;
  char line[128];
  while (std::fgets(line, sizeof line, stdin)) {
    const std::string command(line);
    size_t count = 0;
    if (command.starts_with("write "))
      count = std::min<size_t>(std::strtoul(command.c_str() + 6, nullptr, 10), source.size() - written);
    else if (command.starts_with("rest"))
      count = source.size() - written;
    else if (command.starts_with("close")) {
      CloseHandle(target);
      target = INVALID_HANDLE_VALUE;
      Say("closed");
      continue;
    }
    DWORD done = 0;
    if (count && (target == INVALID_HANDLE_VALUE ||
                  !WriteFile(target, source.data() + written, (DWORD)count, &done, nullptr) || done != count))
      return 3;
    written += count;
    Say("wrote");
  }
  if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
  return 0;
}

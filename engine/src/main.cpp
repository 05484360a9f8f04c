// zarn: the conversion engine's command-line program. `zarn COMMAND ARGS...`; `zarn help` lists the commands.
#include "command.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: zarn COMMAND [ARGS...]\n\ncommands:\n");
  for (const engine::Command* c : engine::Commands())
    std::fprintf(out, "  %s %s\n      %s\n", c->name, c->usage, c->summary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  const engine::Command* command = engine::FindCommand(name);
  if (!command) {
    std::fprintf(stderr, "zarn: unknown command '%s'\n", name.c_str());
    PrintUsage(stderr);
    return 2;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n%s\n", engine::UsageText(*command).c_str(), command->summary);
      return 0;
    }
  }
  return command->run(args);
}

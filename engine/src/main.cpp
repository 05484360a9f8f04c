// zarn: the conversion engine's command-line program. `zarn COMMAND ARGS...`; `zarn help` lists the commands,
// `zarn help COMMAND` shows one command's help.
#include "command.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: zarn COMMAND [ARGS...]; zarn COMMAND --help shows a command's options\n\ncommands:\n");
  for (const engine::Command* c : engine::Commands()) {
    // Each usage line without its "usage:" lead, under the command's name.
    std::string usage = engine::UsageText(*c);
    std::string lines;
    for (size_t at = 0; at < usage.size();) {
      const size_t end = usage.find('\n', at);
      const std::string line = usage.substr(at, end - at);
      lines += "  " + line.substr(line.find("zarn ") + 5) + "\n";
      at = end == std::string::npos ? usage.size() : end + 1;
    }
    std::fprintf(out, "%s      %s\n", lines.c_str(), engine::Summary(*c).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  const bool help = name == "help" || name == "--help" || name == "-h";
  // `zarn help NAME` is `zarn NAME --help`.
  if (help && argc > 3) {
    std::fprintf(stderr, "zarn: help takes one command, not %s\n", argv[3]);
    PrintUsage(stderr);
    return 2;
  }
  if (help && argc < 3) {
    PrintUsage(stdout);
    return engine::FinishStandardOutput("zarn", "usage");
  }
  const std::string commandName = help ? argv[2] : name;
  const engine::Command* command = engine::FindCommand(commandName);
  if (!command) {
    std::fprintf(stderr, "zarn: unknown command '%s'\n", commandName.c_str());
    PrintUsage(stderr);
    return 2;
  }
  if (help) {
    std::printf("%s", engine::HelpText(*command).c_str());
    return engine::FinishStandardOutput(std::string("zarn ") + command->name, "help");
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", engine::HelpText(*command).c_str());
      return engine::FinishStandardOutput(std::string("zarn ") + command->name, "help");
    }
  }
  return command->run(args);
}

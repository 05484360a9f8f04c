// The commands of the zarn program. Each command lives in a source file of its own and adds itself to the
// table with a static CCommandRegistrar; main() looks commands up by name.
#pragma once

#include <string>
#include <vector>

namespace engine {

struct Command {
  const char* name;   // its help text is engine/help/NAME.txt
  // Runs with the arguments that follow the command's name; returns the exit code.
  int (*run)(const std::vector<std::string>& args);
};

class CCommandRegistrar {
 public:
  explicit CCommandRegistrar(const Command& command);
};

// A command line the command cannot use: "zarn NAME: problem" (when there is one), then its usage lines and
// "`zarn NAME --help` lists the options." on standard error; returns the exit code 2.
int UsageError(const Command& command, const std::string& problem = {});
// The command's whole help text: usage lines, what it does in one line, its options, an example.
std::string HelpText(const Command& command);
// The usage lines of the help text ("usage: zarn NAME ARGS", further forms below it), and the line after them.
std::string UsageText(const Command& command);
std::string Summary(const Command& command);

// Ends what a command printed on standard output: 0 when all of it was written, else 1 after the line
// "PROGRAM: cannot write the WHAT to standard output: why" on standard error (a full disk, a closed pipe). program
// is "zarn" or "zarn NAME".
int FinishStandardOutput(const std::string& program, const std::string& what);

// Every registered command, by name.
const std::vector<const Command*>& Commands();
const Command* FindCommand(const std::string& name);

// The folder that holds the build's modules: lib/ beside the bin/ folder of this program.
std::string ModuleFolder();

}  // namespace engine

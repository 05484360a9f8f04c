/*
 * Keeps the name-sorted table of registered commands and derives each command's usage, one-line
 * summary and help from its help text, falling back to a bare usage line when none exists. It also
 * reports usage errors, checks that standard output was fully written, and finds the module
 * folder.
 */
#include "command.h"
#include "help_texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <unistd.h>

namespace engine {
namespace {

// A function-local static is constructed on first use, so registrars running during static
// initialization of other files find the table ready whatever their order.
std::vector<const Command*>& Table() {
  static std::vector<const Command*> table;
  return table;
}

}  // namespace

CCommandRegistrar::CCommandRegistrar(const Command& command) {
  auto& table = Table();
  // Inserting at the lower bound keeps the table sorted by name, which is the order Commands()
  // returns.
  auto at = std::lower_bound(table.begin(), table.end(), &command,
                             [](const Command* a, const Command* b) { return std::strcmp(a->name, b->name) < 0; });
  table.insert(at, &command);
}

std::string HelpText(const Command& command) {
  for (size_t i = 0; i < kHelpTextCount; ++i)
    if (std::strcmp(kHelpTexts[i].command, command.name) == 0) return kHelpTexts[i].text;
  return std::string("usage: zarn ") + command.name + " ...\n";
}

namespace {

// The length of the usage lines at the head of a help text: the first line and those that continue it with
// further forms ("       zarn NAME ...").
size_t UsageLength(std::string_view text) {
  size_t end = 0;
  do {
    const size_t newline = text.find('\n', end);
    end = newline == std::string_view::npos ? text.size() : newline + 1;
  } while (end < text.size() && text.substr(end).starts_with("       zarn "));
  return end;
}

}  // namespace

std::string UsageText(const Command& command) {
  const std::string help = HelpText(command);
  return help.substr(0, UsageLength(help));
}

std::string Summary(const Command& command) {
  const std::string help = HelpText(command);
  const size_t start = UsageLength(help);
  // When no newline follows, find gives npos, and the length wraps so substr takes the rest of the
  // text.
  return help.substr(start, help.find('\n', start) - start);
}

int UsageError(const Command& command, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "zarn %s: %s\n", command.name, problem.c_str());
  std::fprintf(stderr, "%s`zarn %s --help` lists the options.\n", UsageText(command).c_str(), command.name);
  return 2;
}

int FinishStandardOutput(const std::string& program, const std::string& what) {
  // Cleared so that a failure that leaves errno unset is reported as "the write failed".
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const int error = errno;
  std::fprintf(stderr, "%s: cannot write the %s to standard output: %s\n", program.c_str(), what.c_str(),
               error ? std::strerror(error) : "the write failed");
  return 1;
}

const std::vector<const Command*>& Commands() { return Table(); }

const Command* FindCommand(const std::string& name) {
  for (const Command* c : Table())
    if (name == c->name) return c;
  return nullptr;
}

std::string ModuleFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without /proc/self/exe the relative "lib" is used.
  if (ec) return "lib";
  // For /opt/zarn/bin/zarn this gives /opt/zarn/lib.
  return (self.parent_path().parent_path() / "lib").string();
}

}  // namespace engine

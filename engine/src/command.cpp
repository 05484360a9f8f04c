#include "command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <unistd.h>

namespace engine {
namespace {

std::vector<const Command*>& Table() {
  static std::vector<const Command*> table;
  return table;
}

}  // namespace

CCommandRegistrar::CCommandRegistrar(const Command& command) {
  auto& table = Table();
  auto at = std::lower_bound(table.begin(), table.end(), &command,
                             [](const Command* a, const Command* b) { return std::strcmp(a->name, b->name) < 0; });
  table.insert(at, &command);
}

std::string UsageText(const Command& command) {
  std::string text;
  std::string_view forms = command.usage;
  for (bool first = true;; first = false) {
    const size_t bar = forms.find(" | ");
    text += std::string(first ? "usage: " : "       ") + "zarn " + command.name + " " +
            std::string(forms.substr(0, bar)) + "\n";
    if (bar == std::string_view::npos) break;
    forms.remove_prefix(bar + 3);
  }
  return text;
}

int UsageError(const Command& command, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "zarn %s: %s\n", command.name, problem.c_str());
  std::fprintf(stderr, "%s", UsageText(command).c_str());
  return 2;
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
  if (ec) return "lib";
  return (self.parent_path().parent_path() / "lib").string();
}

}  // namespace engine

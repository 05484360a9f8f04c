/*
 * Keeps the engine's commands in a table sorted by name, which CCommandRegistrar objects fill
 * during static initialization, looks them up by name, and finds the lib folder of the
 * installation.
 */
#include "command.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace engine {
namespace {

// A function-local static exists before its first use, whichever file's registrar runs first.
std::vector<const Command*>& Table() {
  static std::vector<const Command*> table;
  return table;
}

}  // namespace

CCommandRegistrar::CCommandRegistrar(const Command& command) {
  auto& table = Table();
  // lower_bound keeps the table sorted by strcmp of names; a duplicate name goes in before the
  // entry already there.
  auto at = std::lower_bound(table.begin(), table.end(), &command,
                             [](const Command* a, const Command* b) { return std::strcmp(a->name, b->name) < 0; });
  table.insert(at, &command);
}

const std::vector<const Command*>& Commands() { return Table(); }

const Command* FindCommand(const std::string& name) {
  for (const Command* c : Table())
    if (name == c->name) return c;
  return nullptr;
}

// For /opt/z/bin/zarn this gives /opt/z/lib; when the link cannot be read, the relative "lib".
std::string ModuleFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "lib";
  return (self.parent_path().parent_path() / "lib").string();
}

}  // namespace engine

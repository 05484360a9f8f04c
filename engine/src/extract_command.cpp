// zarn extract INPUT --out DIR [--decode]: runs the graph Kemusource -> one dump sink per connected output pin, as
// the engine runs a conversion, and writes what each pin delivered into DIR (the files: extract_job.h). INPUT is a
// KEMU file, handed over as the job element <file path="..."/>, or a job XML file whose "file" (or "pipe") element
// is handed over. The filter is created by its class id through the registry; with --decode, so is the
// decompressor of the video subtype, between the video pin and its sink.
#include "command.h"
#include "extract_job.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace engine {
namespace {

extern const Command kExtract;

int Run(const std::vector<std::string>& args) {
  std::string input;
  std::string out;
  bool decode = false;
  std::set<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--out" || args[i] == "--decode") && !given.insert(args[i]).second) {
      return UsageError(kExtract, args[i] + " given twice");
    } else if (args[i] == "--out" && i + 1 < args.size() && args[i + 1].empty()) {
      return UsageError(kExtract, "--out \"\" names nothing to write");
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--decode") {
      decode = true;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return UsageError(kExtract, "unknown option " + args[i]);
    } else if (input.empty()) {
      input = args[i];
    } else {
      return UsageError(kExtract, "one input only");
    }
  }
  if (input.empty()) return UsageError(kExtract, "no input");
  if (out.empty()) return UsageError(kExtract, "no --out");
  CoInitialize(nullptr);
  const int result = RunExtraction("zarn extract", KemuJobSource(input), out, decode);
  CoUninitialize();
  return result;
}

const Command kExtract = {"extract", Run};
const CCommandRegistrar g_extract(kExtract);

}  // namespace
}  // namespace engine

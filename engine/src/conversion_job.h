// The job that writes a QuickTime movie for Final Cut Pro from a source's pins through Reelscribe, shared by
// `convert` and `capture`.
#pragma once

#include "class_ids.h"
#include "job_source.h"

#include <streams.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace engine {

// A command line the command cannot use.
constexpr int kUsageError = 2;

struct ConversionOptions {
  std::string out;
  std::string codec;
  std::string profile;
  std::string audio = "pcm";
  std::optional<unsigned long> bitRate;
  bool fastStart = false;
  // The options taken so far: each is given once, a second of one is refused.
  std::set<std::string> given;
};

// Takes args[*pi], and its value after it, when it is one of the movie's options: 1 when taken (*pi at its last
// word), 0 when it is not one, -1 with *pProblem for a value it cannot use or an option given before.
int ParseConversionOption(const std::vector<std::string>& args, size_t* pi, ConversionOptions* pOptions,
                          std::string* pProblem);

// Runs the job; command names it in its messages ("zarn convert"). Returns the exit code.
int RunConversion(const std::string& command, const ConversionOptions& options, const JobSource& source);

// A frame rate as the writer's documents and messages write it: "29.97", "25".
std::string Rate(double rate);

}  // namespace engine

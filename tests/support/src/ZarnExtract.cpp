#include "testsupport/ZarnExtract.h"

#include <fstream>
#include <sstream>

namespace zarn::test {

CommandRun RegisterBuildModules(const std::vector<std::string>& fileNames) {
  std::string command = ZarnProgram() + " register";
  for (const std::string& name : fileNames) command += " " + BuildModule(name);
  return RunCommand(command);
}

void WriteKemuVideoFile(const std::filesystem::path& path, const KemuVideoTrackDesc& track,
                        const std::vector<Bytes>& frames) {
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(track);
  for (const Bytes& frame : frames) builder.AddVideoFrame(frame);
  builder.WriteFile(path);
}

CommandRun RunZarnExtract(const std::filesystem::path& input, const std::filesystem::path& out, bool decode) {
  return RunCommand(ZarnProgram() + " extract '" + input.string() + "'" + (decode ? " --decode" : "") + " --out '" +
                    out.string() + "'");
}

std::vector<SampleLine> SampleLines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<SampleLine> lines;
  for (std::string text; std::getline(file, text);) {
    std::istringstream in(text);
    SampleLine line;
    in >> line.start >> line.stop >> line.actual;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zarn::test

// Codec and profile names: a name the writer does not list is refused with the closest names of its list, so that
// the user learns which name to type.
#include "convert_e2e_fixture.h"

namespace converttest {
namespace {

TEST_F(ConvertTest, AnUnknownNameSuggestsTheClosestNamesOfTheList) {
  const struct {
    const char* name;
    bool mpeg4;   // the setting that has the writer list its MPEG-4 codec
    std::string arguments;
    std::string message;
  } cases[] = {
      {"MPEG-4 not offered", false, "--codec MPEG-4",
       "zarn convert: --codec MPEG-4: the writer offers MPEG-4 only when its setting fcp.encode.enable.mp4 is 1\n"},
      {"MPEG-4 offered", true, "--codec MPEG-4",
       "zarn convert: unknown codec 'MPEG-4': did you mean \"MPEG-4 QuickTime Movie (.mov)\"? "},
      {"words left out", false, "--codec 'dnxhd direct'", "did you mean \"DNxHD Direct Convert\"? "},
      {"blank left out", false, "--codec DVCPROHD", "did you mean \"DVCPRO HD\", "},
      {"a typing slip", false, "--codec 'DVCPRO Direkt Convert'", "did you mean \"DVCPRO Direct Convert\""},
      {"profile without its raster", false, "--codec DNxHD --profile 'HD 1080i 29.97'",
       "unknown profile 'HD 1080i 29.97' of DNxHD: did you mean \"HD 1080i 29.97 (1920 x 1080)\"? "},
      // A profile of another codec: nothing a few letters away, so the profiles that share its raster's numbers.
      {"a profile of another codec", false, "--codec DNxHD --profile 'NTSC (720 x 480)'",
       "unknown profile 'NTSC (720 x 480)' of DNxHD: did you mean \"HD 720p 60 (1280 x 720)\", "
       "\"HD 720p 50 (1280 x 720)\" or \"HD 720p 30 (1280 x 720)\"? "},
      {"nothing close", false, "--codec Cinepak",
       "zarn convert: unknown codec 'Cinepak': `zarn convert --list` shows the writer's codecs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetZarnSetting("fcp.encode.enable.mp4", c.mpeg4 ? 1 : 0);
    const CommandRun run = Convert("--sample --out '" + Out("named.mov") + "' " + c.arguments);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(Out("named.mov")));
  }
}

}  // namespace
}  // namespace converttest

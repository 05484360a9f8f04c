// The simulator's command line.
#include "DeviceOptions.h"

#include <gtest/gtest.h>

namespace {

// Parses one command line that carries every option, then reuses the same options object for two
// more parses. The later checks pass only if each parse resets the fields it is not given. For
// example, resetOrder returns to Together and uncheckedClips to false after the first call set
// them.
TEST(DeviceOptions, ReadsEveryOption) {
  DeviceOptions options;
  std::string error;
  ASSERT_TRUE(ParseDeviceOptions({"--address", "127.0.0.2", "--name", "dev1", "--port", "0", "--clip", "DVCPRO=a.kemu",
                                  "--clip", "40MB=b=c.kemu", "--pace", "fast", "--split", "1", "--busy", "2",
                                  "--silence-after", "DESCRIBE", "--error-event", "Tape jammed", "--reset-after", "3",
                                  "--slow-reader", "250", "--vanish-after", "0", "--turn-timeout", "500",
                                  "--drop-control-after", "5", "--report", "PLAY", "--reset-first", "control",
                                  "--close-after", "4", "--stall-after", "6", "--cue", "700", "--unchecked-clips",
                                  "--unfinished-end", "9"},
                                 &options, &error))
      << error;
  EXPECT_EQ(options.address, "127.0.0.2");
  EXPECT_EQ(options.name, "dev1");
  EXPECT_EQ(options.port, 0);
  ASSERT_EQ(options.clips.size(), 2u);
  // The second --clip value is "40MB=b=c.kemu". It is split at the first '=', so the name is
  // "40MB" and the path keeps the rest, "b=c.kemu".
  EXPECT_EQ(options.clips[1].name, "40MB");
  EXPECT_EQ(options.clips[1].path, "b=c.kemu");
  EXPECT_EQ(options.pace, StreamPace::Fast);
  EXPECT_EQ(options.splitBytes, 1u);
  EXPECT_EQ(options.busyCount, 2u);
  EXPECT_EQ(options.silenceAfterMethod, "DESCRIBE");
  EXPECT_EQ(options.errorEvent, "Tape jammed");
  EXPECT_EQ(options.resetAfterFrames, 3u);
  EXPECT_EQ(options.slowReaderMs, 250u);
  EXPECT_EQ(options.closeAfterFrames, 4u);
  EXPECT_EQ(options.stallAfterFrames, 6u);
  EXPECT_EQ(options.cueMs, 700u);
  EXPECT_TRUE(options.uncheckedClips);
  // "--vanish-after 0" is accepted and stored as 0, so zero is a legal frame count here, as
  // "--port 0" is a legal port.
  EXPECT_EQ(options.vanishAfterFrames, 0u);
  EXPECT_EQ(options.turnTimeoutMs, 500u);
  EXPECT_EQ(options.dropControlAfterFrames, 5u);
  EXPECT_EQ(options.reportMethod, "PLAY");
  EXPECT_EQ(options.resetOrder, ResetOrder::ControlFirst);
  EXPECT_EQ(options.unfinishedEndBytes, 9u);

  // --silence-after takes either a method name or a frame count. "4" is stored in
  // silenceAfterFrames and leaves silenceAfterMethod empty, while "DESCRIBE" in the first parse
  // went to the method field.
  ASSERT_TRUE(ParseDeviceOptions({"--address", "127.0.0.3", "--clip", "DV=x.kemu", "--silence-after", "4"}, &options, &error));
  EXPECT_EQ(options.silenceAfterFrames, 4u);
  EXPECT_TRUE(options.silenceAfterMethod.empty());
  // Without --port the port is 554, and without --pace the pace is Realtime.
  EXPECT_EQ(options.port, 554);
  EXPECT_EQ(options.pace, StreamPace::Realtime);
  EXPECT_FALSE(options.errorEventUnsized);
  EXPECT_EQ(options.resetOrder, ResetOrder::Together);
  EXPECT_FALSE(options.uncheckedClips);
  EXPECT_FALSE(options.unfinishedEndBytes);

  // --error-event-unsized stores its text in the same errorEvent field as --error-event, and also
  // sets errorEventUnsized.
  ASSERT_TRUE(ParseDeviceOptions({"--address", "127.0.0.3", "--clip", "DV=x.kemu", "--error-event-unsized", "Jam"},
                                 &options, &error));
  EXPECT_EQ(options.errorEvent, "Jam");
  EXPECT_TRUE(options.errorEventUnsized);
}

TEST(DeviceOptions, RefusesWhatItCannotUse) {
  // Each line is refused for one reason: no address, no clip, a name instead of an IP address, a
  // clip with no "name=", port 65536 (one past the 16-bit range), split 0, an unknown pace or
  // reset order, text with a line break or a space, a flag missing its value, a negative or
  // non-numeric count, or an unknown flag.
  const std::vector<std::vector<std::string>> cases = {
      {"--clip", "DV=x.kemu"},                                   // no address
      {"--address", "127.0.0.2"},                                // no clip
      {"--address", "dev1", "--clip", "DV=x.kemu"},              // not an address
      {"--address", "127.0.0.2", "--clip", "x.kemu"},            // no name
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--port", "65536"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--split", "0"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--pace", "slow"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--error-event", "two\r\nlines"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--busy"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--report", "PLAY now"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--drop-control-after", "-1"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--close-after", "soon"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--reset-first", "both"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--stall-after", "later"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--cue", "-1"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--unfinished-end", "all"},
      {"--address", "127.0.0.2", "--clip", "DV=x.kemu", "--frobnicate", "1"},
  };
  for (const auto& args : cases) {
    // A fresh DeviceOptions and error string for each case, so no case depends on what an earlier
    // parse left behind. Every refusal must also come with a message.
    DeviceOptions options;
    std::string error;
    EXPECT_FALSE(ParseDeviceOptions(args, &options, &error)) << args.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

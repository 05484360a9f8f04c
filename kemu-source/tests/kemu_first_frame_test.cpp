// The video's media type is made from the first frame with data: leading empty frames are read past (with the
// audio between them) before Init returns, and are still delivered in their places.
#include "KEMUFileReader.h"

#include "ReaderTestSupport.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace zarn::test;

class FirstFrameTest : public ::testing::Test {
 protected:
  bool Open(CKEMUFileReader& reader, const Bytes& bytes) {
    const std::string path = (m_folder / "stream.kemu").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return reader.Init(path.c_str(), &m_owner, false, false, 0, 0);
  }

  CTempFolder m_folder{"kemu-first-frame"};
  // Long enough that a reader stuck behind its unread empty frames would show as a missing first frame.
  CShortReaderLimits m_limits{60000};
  CTestOwner m_owner;
};

TEST_F(FirstFrameTest, TheFirstFrameWithDataDescribesTheVideo) {
  struct Case {
    const char* name;
    size_t leadingEmpty;
    size_t dataSize;   // 0: every frame empty
  } const cases[] = {
      {"no empty frame", 0, 288000},
      {"one empty frame", 1, 288000},
      {"empty frames with audio between them", 40, 288000},
      {"every frame empty", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KemuVideoTrackDesc video;
    video.codec = "dvcp";
    video.width = 720;
    video.height = 576;
    video.frameRate = 25.0;
    KemuAudioTrackDesc audio;
    audio.channels = 2;
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(video).AddAudioTrack(audio);
    std::vector<Bytes> frames(c.leadingEmpty);
    if (c.dataSize) frames.push_back(Pattern(c.dataSize, 7));
    frames.push_back(c.dataSize ? Pattern(1000, 8) : Bytes());
    for (const Bytes& frame : frames) {
      builder.AddVideoFrame(frame);
      builder.AddAudioFrame("p16s", Bytes(1920 * 4, 0x11));
    }
    CKEMUFileReader reader;
    ASSERT_TRUE(Open(reader, builder.Build()));
    ASSERT_TRUE(reader.HasFirstVideoFrame());
    EXPECT_EQ(reader.FirstVideoFramePayloadLength(), c.dataSize);
    if (c.dataSize)
      EXPECT_EQ(Bytes(reader.FirstVideoFrame(), reader.FirstVideoFrame() + reader.FirstVideoFrameCopyLength()),
                Bytes(frames[c.leadingEmpty].begin(),
                      frames[c.leadingEmpty].begin() + CKEMUFileReader::kFirstFrameCopy));
    // Every frame in its place, the empty ones too.
    Bytes buffer(0x100000);
    for (size_t i = 0; i < frames.size(); ++i) {
      DWORD size = 1, timecode = 0;
      ASSERT_TRUE(reader.GetNextMediaSample(buffer.data(), static_cast<DWORD>(buffer.size()), &size, &timecode, nullptr))
          << "frame " << i;
      EXPECT_EQ(size, frames[i].size()) << "frame " << i;
    }
    DWORD size = 0, timecode = 0;
    EXPECT_FALSE(reader.GetNextMediaSample(buffer.data(), static_cast<DWORD>(buffer.size()), &size, &timecode, nullptr));
  }
}

}  // namespace

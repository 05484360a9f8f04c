// The video and audio tracks without a device: the test hands chunks to the track's data callback as the
// receive loop would (the session is never started, so the track's receive thread waits for a connection
// until the session stops), and reads the spool back as the pins do.
#include "CaptureTestSupport.h"

#include "CaptureErrors.h"

#include "testsupport/TestRegistryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

using namespace zarn::test;

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 3 + seed * 101 + (i >> 12));
  return bytes;
}

void Feed(CCordavexVideoTrack& track, const Bytes& chunk) {
  CCordavexVideoTrack::OnKemuData(const_cast<BYTE*>(chunk.data()), (DWORD)chunk.size(), &track);
}

// Reads frames as the video pin does until the track says the stream has ended, which the pin also
// knows by a size of 0.
std::vector<ReadFrame> ReadAll(CCordavexVideoTrack& track) {
  std::vector<ReadFrame> frames;
  Bytes buffer(CAPTURE_MAX_VIDEO_FRAME);
  for (;;) {
    ReadFrame frame;
    DWORD size = 12345;
    if (track.GetNextMediaSample(buffer.data(), (DWORD)buffer.size(), &size, &frame.index, &frame.timecode,
                                 &frame.metadata) != 0) {
      EXPECT_EQ(size, 0u);
      return frames;
    }
    frame.payload.assign(buffer.begin(), buffer.begin() + size);
    frames.push_back(std::move(frame));
  }
}

// A chunk as the device sends it: a video frame and its audio frame, in a version 2 stream.
Bytes Chunk(uint32_t sequence, const Bytes& video, const Bytes& audio) {
  KemuFrameDesc videoFrame;
  videoFrame.format = "dvc ";
  videoFrame.sequence = sequence;
  videoFrame.timecode = KemuTimecodeWord(10, 0, 0, sequence % 30);
  videoFrame.payload = video;
  KemuFrameDesc audioFrame;
  audioFrame.type = "audi";
  audioFrame.format = "p16S";
  audioFrame.sequence = sequence;
  audioFrame.payload = audio;
  Bytes chunk = KemuFrameBytes(videoFrame, 2);
  const Bytes audioBytes = KemuFrameBytes(audioFrame, 2);
  chunk.insert(chunk.end(), audioBytes.begin(), audioBytes.end());
  return chunk;
}

// Small slots: the ring and the spool hold what the tests need in a fraction of the bytes.
class CaptureTrackTest : public CCaptureTest {
 protected:
  CaptureTrackTest() { Limits().videoSlotSize = kSlot; }

  static constexpr DWORD kSlot = 0x10000;
};

// The writer is stuck in the first slot: the receiving side may run 30 slots ahead of it, then the chunk
// that would complete one more is lost and the capture is aborted. Everything before it reaches the spool.
TEST_F(CaptureTrackTest, AStalledDiskAbortsTheCaptureWhenTheRingIsFullAndKeepsWhatCameBefore) {
  CFakeCaptureOwner owner;
  owner.SetOriginalPath((SpoolFolder() / "kept.kemu").string());
  CCordavexSession session(&owner);
  CStalledSpoolTrack track;
  ASSERT_EQ(track.Init(&session), S_OK);
  owner.SetVideoTrack(&track);
  std::vector<ReadFrame> read;
  std::thread reader([&] { read = ReadAll(track); });

  // Quarter-slot chunks: slot 0 completes with the fourth.
  std::vector<Bytes> chunks;
  for (unsigned i = 0; i < 140; ++i) chunks.push_back(Pattern(kSlot / 4, i));
  size_t refused = chunks.size();
  for (size_t i = 0; i < chunks.size(); ++i) {
    Feed(track, chunks[i]);
    if (i == 3) {
      ASSERT_TRUE(track.WaitUntilWriting());
    }
    if (session.Result() != S_OK && refused == chunks.size()) refused = i;
  }
  // 31 slots ahead of the writer's: slot 0 being written, 30 waiting, and the slot in progress is empty.
  EXPECT_EQ(refused, 31u * 4);
  EXPECT_EQ(session.Result(), E_CAPTURE_DISK_TOO_SLOW);
  EXPECT_TRUE(owner.Failed());
  const std::vector<CaptureReport> reports = owner.Reports();
  ASSERT_EQ(reports.size(), 1u);   // the chunks after the abort are dropped without more reports
  EXPECT_EQ(reports[0].text, "Unable to write to disk at this bit rate");
  EXPECT_EQ(reports[0].hr, E_CAPTURE_DISK_TOO_SLOW);

  track.Release();
  session.Stop();
  EXPECT_EQ(track.Stop(), S_OK);   // the receive thread has flushed and the writer has written everything
  // The reader took what reached the spool and found no frame in it: these chunks are not KEMU frames.
  reader.join();
  EXPECT_TRUE(read.empty());
  Bytes expected;
  for (size_t i = 0; i < refused; ++i) expected.insert(expected.end(), chunks[i].begin(), chunks[i].end());
  expected.resize(32 * (size_t)kSlot, 0);   // the empty slot in progress, padded
  const Bytes spool = ReadWholeFile(SpoolFolder() / "kept.kemu");
  EXPECT_EQ(spool.size(), expected.size());
  EXPECT_TRUE(spool == expected);
  const std::vector<std::string> log = ReadLogLines(SpoolFolder() / "kept.kemu.debug");
  EXPECT_EQ(log, std::vector<std::string>{"Cannot write to disk fast enough"});
  owner.SetVideoTrack(nullptr);
}

TEST_F(CaptureTrackTest, FramesComeBackFromTheSpoolWithTheirAudioToTheAudioTrack) {
  CFakeCaptureOwner owner;
  CCordavexSession session(&owner);
  CCordavexVideoTrack video;
  CCordavexAudioTrack audio;
  ASSERT_EQ(video.Init(&session), S_OK);
  ASSERT_EQ(audio.Init(&session), S_OK);
  const std::filesystem::path spool = video.SpoolFileName();
  EXPECT_EQ(spool.parent_path(), SpoolFolder());
  EXPECT_TRUE(IsCaptureSpoolFileName(spool.filename().c_str())) << spool;

  // Frames of many sizes, within a slot and over many, and blocks of audio.
  const std::vector<size_t> sizes = {1, 5000, kSlot - 100, 10 * kSlot + 5, 3, 3 * kSlot, kSlot, 64};
  std::vector<Bytes> videos, audios;
  for (size_t i = 0; i < sizes.size(); ++i) {
    videos.push_back(Pattern(sizes[i], (unsigned)i));
    // One audio frame is larger than the read-back's scratch buffer: it is cut to it.
    const Bytes audioPayload = Pattern(i == 2 ? CAPTURE_AUDIO_SCRATCH_SIZE + 1000 : 2 * 8 * 1601, 50 + (unsigned)i);
    Feed(video, Chunk((uint32_t)i, videos.back(), audioPayload));
    const size_t kept = std::min<size_t>(audioPayload.size(), CAPTURE_AUDIO_SCRATCH_SIZE);
    audios.emplace_back(audioPayload.begin(), audioPayload.begin() + (long)kept);
  }
  // The device is done; the receive side flushes when the capture ends.
  session.Stop();
  const std::vector<ReadFrame> frames = ReadAll(video);
  ASSERT_EQ(frames.size(), sizes.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].payload == videos[i]) << "frame " << i;
    EXPECT_EQ(frames[i].index, (LONGLONG)i);
    EXPECT_EQ(frames[i].timecode, KemuTimecodeWord(10, 0, 0, (unsigned)i % 30));
  }
  Bytes audioBytes;
  for (;;) {
    Bytes block(CCordavexAudioTrack::kReadSize);
    DWORD size = 12345;
    LONGLONG samples = 0;
    if (audio.GetNextMediaSample(block.data(), (DWORD)block.size(), &size, &samples) != 0) {
      EXPECT_EQ(size, 0u);
      break;
    }
    ASSERT_LE(size, CCordavexAudioTrack::kReadSize);
    EXPECT_EQ(samples, (LONGLONG)size / 16);
    audioBytes.insert(audioBytes.end(), block.begin(), block.begin() + size);
  }
  EXPECT_TRUE(audioBytes == ExpectedAudio(audios));
  // The last frame was followed by the spool's zeros: the stream ended there.
  EXPECT_EQ(session.Result(), E_FAIL);
  EXPECT_TRUE(owner.Reports().empty());
}

// A capture that ends on a failure keeps every frame that arrived before it: the frames still in the ring's
// unfinished slot reach the reader once the receive side has flushed, whatever ended the capture.
TEST_F(CaptureTrackTest, AnAbortedCaptureDeliversEveryFrameThatArrivedBeforeIt) {
  enum class End { ErrorReport, TimeOut, SessionStop };
  struct Case {
    const char* name;
    End end;
    HRESULT result;
  };
  const Case cases[] = {
      {"the device's error event", End::ErrorReport, E_FAIL},
      {"a time-out after data", End::TimeOut, E_CAPTURE_DISCONNECTED},
      {"a stop from outside", End::SessionStop, E_FAIL},
  };
  constexpr uint32_t kFrames = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeCaptureOwner owner;
    CCordavexSession session(&owner);
    CCordavexVideoTrack video;
    CCordavexAudioTrack audio;
    ASSERT_EQ(video.Init(&session), S_OK);
    ASSERT_EQ(audio.Init(&session), S_OK);
    owner.SetVideoTrack(&video);
    std::vector<ReadFrame> frames;
    std::thread reader([&] { frames = ReadAll(video); });
    // Small frames: all of them stay in the ring's first slot until the receive side flushes it.
    std::vector<Bytes> videos;
    for (uint32_t i = 0; i < kFrames; ++i) {
      videos.push_back(Pattern(1000 + i, i));
      Feed(video, Chunk(i, videos.back(), Pattern(64, 9)));
    }
    BYTE none = 0;
    switch (c.end) {
      case End::ErrorReport:
        session.SetResult(E_FAIL);
        owner.ReportError(u"Tape jammed", E_FAIL);
        break;
      case End::TimeOut:
        CCordavexVideoTrack::OnKemuData(&none, 0, &video);
        break;
      case End::SessionStop:
        break;
    }
    // The device's side ends: the receive side flushes the ring.
    session.Stop();
    reader.join();
    ASSERT_EQ(frames.size(), kFrames);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i].payload == videos[i]) << "frame " << i;
    EXPECT_EQ(session.Result(), c.result);
    owner.SetVideoTrack(nullptr);
  }
}

// The receive loop reports a time-out as a chunk of length 0. Data counts as seen from the first chunk on: a device
// that stalls after one frame has stopped sending as surely as after two.
TEST_F(CaptureTrackTest, ATimeOutAfterDataIsADisconnectionAndBeforeDataNothing) {
  struct Case {
    const char* name;
    std::vector<bool> chunks;   // true: a chunk, false: a time-out
    bool disconnected;
  };
  const Case cases[] = {
      {"time-outs before data", {false, false}, false},
      {"a time-out after one chunk", {true, false, false}, true},
      {"a chunk after time-outs, then a time-out", {false, false, true, false}, true},
      {"a time-out after two chunks", {true, true, false, false}, true},
  };
  const Bytes chunk = Chunk(0, Pattern(100, 1), Pattern(32, 2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeCaptureOwner owner;
    CCordavexSession session(&owner);
    CCordavexVideoTrack track;
    ASSERT_EQ(track.Init(&session), S_OK);
    BYTE none = 0;
    for (bool data : c.chunks) {
      if (data) Feed(track, chunk);
      else CCordavexVideoTrack::OnKemuData(&none, 0, &track);
    }
    const std::vector<CaptureReport> reports = owner.Reports();
    if (!c.disconnected) {
      EXPECT_TRUE(reports.empty());
      EXPECT_EQ(session.Result(), S_OK);
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);   // once, however many time-outs follow
    EXPECT_EQ(reports[0].text, "Cordavex stopped sending (no data for " +
                                   std::to_string(CaptureDefaultLimits().dataReceiveTimeoutMs / 1000) + " s)");
    EXPECT_EQ(reports[0].hr, E_CAPTURE_DISCONNECTED);
    EXPECT_EQ(session.Result(), E_CAPTURE_DISCONNECTED);
    EXPECT_EQ(ReadLogLines(track.SpoolFileName() + ".debug"),
              std::vector<std::string>{"Abort signalled for disconnect"});
  }
}

TEST_F(CaptureTrackTest, TheCleanUpDeletesOnlyThisSystemsSpoolFilesThatNoCaptureHolds) {
  // A capture that runs: its spool and log are held open.
  CFakeCaptureOwner liveOwner;
  CCordavexSession liveSession(&liveOwner);
  CCordavexVideoTrack live;
  ASSERT_EQ(live.Init(&liveSession), S_OK);
  const std::filesystem::path liveSpool = live.SpoolFileName();

  const char* stale[] = {"fj1.tmp", "FJABCD.TMP", "fj0F2.tmp.debug"};
  const char* foreign[] = {"fjord.txt", "fj12345.tmp", "fj1.tmp.bak", "fjx.tmp", "notes.tmp"};
  for (const char* name : stale) std::ofstream(SpoolFolder() / name) << "old";
  for (const char* name : foreign) std::ofstream(SpoolFolder() / name) << "theirs";
  std::filesystem::create_directory(SpoolFolder() / "fj2.tmp");

  CFakeCaptureOwner owner;
  CCordavexSession session(&owner);
  CCordavexVideoTrack track;
  ASSERT_EQ(track.Init(&session), S_OK);
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(SpoolFolder() / name)) << name;
  for (const char* name : foreign) EXPECT_TRUE(std::filesystem::exists(SpoolFolder() / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(SpoolFolder() / "fj2.tmp"));
  EXPECT_TRUE(std::filesystem::exists(liveSpool));
  EXPECT_TRUE(std::filesystem::exists(liveSpool.string() + ".debug"));
  EXPECT_NE(track.SpoolFileName(), liveSpool.string());
}

TEST_F(CaptureTrackTest, TheSpoolIsDeletedAfterTheCaptureUnlessTheJobNamedItAndTheLogUnlessDebugging) {
  struct Case {
    const char* name;
    bool named;   // the job names the spool file
    bool debug;   // ZARN_DEBUG is set
  };
  const Case cases[] = {
      {"a temporary spool", false, false},
      {"a temporary spool while debugging", false, true},
      {"a spool the job named", true, false},
      {"a spool the job named while debugging", true, true},
  };
  const std::filesystem::path named = SpoolFolder() / "named" / "capture.kemu";
  std::filesystem::create_directory(named.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.debug) setenv("ZARN_DEBUG", "1", 1);
    std::string spool;
    {
      CFakeCaptureOwner owner;
      if (c.named) owner.SetOriginalPath(named.string());
      CCordavexSession session(&owner);
      CCordavexVideoTrack track;
      ASSERT_EQ(track.Init(&session), S_OK);
      spool = track.SpoolFileName();
      if (c.named) {
        EXPECT_EQ(spool, named.string());
      }
      EXPECT_TRUE(std::filesystem::exists(spool));
      EXPECT_TRUE(std::filesystem::exists(spool + ".debug"));
      Feed(track, Chunk(0, Pattern(10, 1), Pattern(8, 1)));
    }
    unsetenv("ZARN_DEBUG");
    EXPECT_EQ(std::filesystem::exists(spool), c.named);
    if (c.named) {
      EXPECT_EQ(std::filesystem::file_size(spool), kSlot);
    }
    EXPECT_EQ(std::filesystem::exists(spool + ".debug"), c.debug);
    std::filesystem::remove(spool + ".debug");
  }

  CFakeCaptureOwner owner;
  owner.SetOriginalPath(std::string(MAX_PATH, 'x'));
  CCordavexSession session(&owner);
  CCordavexVideoTrack track;
  EXPECT_EQ(track.Init(&session), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  Bytes buffer(16);
  DWORD size = 0, timecode = 0;
  LONGLONG index = 0;
  KEMUFrameMetadata metadata;
  EXPECT_EQ(track.GetNextMediaSample(buffer.data(), 16, &size, &index, &timecode, &metadata), 1);
}

TEST_F(CaptureTrackTest, AFolderThatCannotTakeTheSpoolFallsBackToTheTemporaryFolder) {
  CTempFolder temporary("capture-tmp");
  const char* saved = std::getenv("TMPDIR");
  const std::string savedText = saved ? saved : "";
  setenv("TMPDIR", temporary.Path().c_str(), 1);
  SetZarnStringSetting("cordavex.decode.tempfilepath", (SpoolFolder() / "missing").string());
  std::ofstream(temporary / "fj7.tmp") << "old";
  {
    CFakeCaptureOwner owner;
    CCordavexSession session(&owner);
    CCordavexVideoTrack track;
    EXPECT_EQ(track.Init(&session), S_OK);
    EXPECT_EQ(std::filesystem::path(track.SpoolFileName()).parent_path(), temporary.Path());
    EXPECT_FALSE(std::filesystem::exists(temporary / "fj7.tmp"));
  }
  if (saved) setenv("TMPDIR", savedText.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST_F(CaptureTrackTest, PreallocationSizesTheSpoolForTheCaptureAndTheFramesStillComeBack) {
  SetZarnSetting("cordavex.decode.preallocatefile", 1);
  CFakeCaptureOwner owner;
  CCordavexSession session(&owner);
  CCordavexVideoTrack track;
  ASSERT_EQ(track.Init(&session), S_OK);
  track.SetFrameCount(10);
  track.PreallocateIfWanted();
  EXPECT_EQ(std::filesystem::file_size(track.SpoolFileName()), (10ull * 0xFC000 / 8192 + 1) * 8192);
  EXPECT_DOUBLE_EQ(track.Position(), 10 * CCordavexTrack::kNtscFrameDuration);
  const Bytes video = Pattern(3000, 4);
  for (uint32_t i = 0; i < 3; ++i) Feed(track, Chunk(i, video, Pattern(16, i)));
  session.Stop();
  const std::vector<ReadFrame> frames = ReadAll(track);
  ASSERT_EQ(frames.size(), 3u);
  for (const ReadFrame& frame : frames) EXPECT_TRUE(frame.payload == video);
}

}  // namespace

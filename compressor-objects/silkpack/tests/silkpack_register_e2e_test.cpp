// Silkpack as the writer meets it in a product install: registered by `zarn register`, created by CLSID
// through the registry by the writer's compressor host, and passing ffmpeg's ProRes frames through into the
// writer's video sample queue.
#include "CompressorHost.h"
#include "FCPSampleQueue.h"
#include "RegisteredModulesTest.h"
#include "Silkpack.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace zarn::test;

const char kClassKey[] = "CLSID\\{D4BC363A-FCEA-440d-97D7-E1E5A32D18FD}";

// The writer's output function: a copy of each frame into the video queue.
HRESULT VideoOutput(BYTE* data, LONG size, void* user) {
  return static_cast<CFCPSampleQueue*>(user)->PushVideo(data, size);
}

class SilkpackRegisterTest : public CRegisteredModulesTest {
 protected:
  SilkpackRegisterTest() : CRegisteredModulesTest("silkpack-register") {}
};

TEST_F(SilkpackRegisterTest, PassesOneHundredProResFramesThroughUnchangedAndInOrder) {
  const std::string module = std::filesystem::canonical(BuildModule("libsilkpack.so")).string();
  EXPECT_NE(m_registered.find("DllRegisterServer in " + module + " succeeded."), std::string::npos) << m_registered;
  EXPECT_EQ(ClassesRootValue(std::string(kClassKey) + "\\InprocServer32"), module);

  const FfmpegFrames prores = MakeFfmpegFrames(FfmpegVideo::ProRes422Small, 100, m_folder.Path());
  ASSERT_EQ(prores.frames.size(), 100u);

  // As the writer drives the object of "Apple ProRes422 Direct Convert", with its writer thread taking the
  // frames from the queue meanwhile.
  CFCPSampleQueue queue(TRUE, FALSE);
  std::vector<Bytes> written;
  std::thread writer([&] {
    while (auto sample = queue.PopVideo()) written.emplace_back(sample->data.get(), sample->data.get() + sample->size);
  });
  // The host's run in a function of its own, so that a failed assertion still ends the writer thread below.
  [&] {
    HRESULT hr = E_FAIL;
    CCompressorHost host(CLSID_Silkpack, &hr);
    ASSERT_EQ(hr, S_OK);
    const BITMAPINFOHEADER format = CompressorInputFormat(320, 240);
    ASSERT_EQ(host.VideoInit(CompressorModePassThrough, &format, 30000000, 0, 1, 1, 29.97, 320, 240, 0, 0), S_OK);
    ASSERT_EQ(host.SetCallback(&VideoOutput, &queue), S_OK);
    ASSERT_EQ(host.Activate(), S_OK);
    for (const Bytes& frame : prores.frames) {
      Bytes copy = frame;   // the pin's buffer, which the writer may reuse once ProcessVideo returns
      ASSERT_EQ(host.ProcessVideo(copy.data(), static_cast<LONG>(copy.size())), S_OK);
    }
    EXPECT_EQ(host.EndOfStream(), S_OK);
    EXPECT_EQ(host.Shutdown(), S_OK);
  }();
  queue.EndOfStream();
  writer.join();

  ASSERT_EQ(written.size(), prores.frames.size());
  for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], prores.frames[i]) << "frame " << i;

  const CommandRun unregistered = RunCommand(ZarnProgram() + " register --unregister " + module);
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  EXPECT_FALSE(ClassesRootKeyExists(kClassKey));
}

}  // namespace

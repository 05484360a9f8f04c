// `zarn record` against the device simulator: clips as the device serves them, the simulator on a loopback
// address of the test's own, the registered Wirelode server, and what the tests of the record command share.
#pragma once

#include "DeviceSimulatorProcess.h"
#include "testsupport/KemuDeviceClip.h"
#include "testsupport/KemuStreamReader.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zarn::test {

constexpr size_t kSlot = 0x80000;

// A clip as the device serves it (DVCPRO at 29.97 frame/s, eight channels of audio), with its video payloads:
// frame i is videoBytes + i bytes of the value i. With timecodes, from 01:00:00;00 (drop-frame) on; without,
// the device counts its frames from 00:00:00:00.
struct Clip : KemuDeviceClip {
  std::vector<Bytes> videoPayloads;
};
Clip MakeClip(size_t frames, size_t videoBytes, bool timecodes = false);

// The video frames of a target as the independent reader finds them, each checked against the clip's frame of
// its sequence number; *pStream gets the whole reading.
std::vector<uint32_t> RecordedFrames(const Bytes& target, const Clip& clip, KemuReadStream* pStream);

// The process of the program's child that runs this executable; -1 when there is none.
pid_t ChildRunning(pid_t parent, const std::string& program);

// The shared-memory files of the queue event of a record into target that are there (a file of /dev/shm while
// anyone holds the event, or after its last holder died).
std::vector<std::string> QueueEventFiles(const std::filesystem::path& target);

class Record : public ::testing::Test {
 protected:
  Record() : m_folder("zarn-record") {}

  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    std::filesystem::create_directories(m_folder / "dnssd");
    setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
    setenv("ZARN_COM_SERVER_IDLE_MS", "200", 1);
    setenv("ZARN_COM_SERVER_EXIT_PAUSE_MS", "0", 1);
    const CommandRun reg = RunCommand(ZarnProgram() + " register " + ZARN_WIRELODE + " " +
                                      BuildModule("libkemusource.so"));
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
  }
  void TearDown() override {
    for (const char* name : {"ZARN_REGISTRY", "ZARN_DNSSD_DIR", "ZARN_COM_SERVER_IDLE_MS",
                             "ZARN_COM_SERVER_EXIT_PAUSE_MS", "ZARN_WIRELODE_LIMITS", "ZARN_DEBUG"})
      unsetenv(name);
  }

  void StartDevice(const std::string& address, const Clip& clip, const std::string& pace,
                   const std::vector<std::string>& faults = {}) {
    const std::filesystem::path file = m_folder / "clip.kemu";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(clip.file.data()), clip.file.size());
    std::vector<std::string> args = {"--address", address, "--port", "0", "--name", "Dev",
                                     "--clip", "DVCPRO=" + file.string(), "--pace", pace};
    args.insert(args.end(), faults.begin(), faults.end());
    m_device = std::make_unique<CDeviceSimulatorProcess>(args);
    ASSERT_TRUE(m_device->Ready()) << m_device->Failure();
  }
  // The server's limits: the simulator's port, short waits, and the slot size.
  void UseLimits(size_t slotSize) {
    const std::string limits = "controlPort=" + std::to_string(m_device->Port()) +
                               ",receiveTimeoutMs=500,failureSleepMs=0,slotSize=" + std::to_string(slotSize);
    setenv("ZARN_WIRELODE_LIMITS", limits.c_str(), 1);
  }
  // The server's own sizes, waits and time-outs, and its own idle time before it ends: only the simulator's port
  // (and what more is given) differs.
  void UseDefaultSettings(const std::string& more = {}) {
    const std::string limits = "controlPort=" + std::to_string(m_device->Port()) + (more.empty() ? "" : "," + more);
    setenv("ZARN_WIRELODE_LIMITS", limits.c_str(), 1);
    unsetenv("ZARN_COM_SERVER_IDLE_MS");
    unsetenv("ZARN_COM_SERVER_EXIT_PAUSE_MS");
  }
  std::filesystem::path Target() const { return m_folder / "target.kemu"; }
  CommandRun RecordCommand(const std::string& arguments) {
    return RunCommand(ZarnProgram() + " record " + arguments + " --out '" + Target().string() + "'");
  }

  CTempFolder m_folder;
  std::unique_ptr<CDeviceSimulatorProcess> m_device;
};

}  // namespace zarn::test

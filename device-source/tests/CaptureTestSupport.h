// What the capture tests share: a stand-in for the source filter that owns a capture (it records what the
// capture reports and hands out the label it is given), the capture limits and settings of each test, and a
// harness that does what the filter and its pins do: starts the session, makes the tracks, and runs a
// video and an audio reader on threads of their own.
#pragma once

#include "CaptureLimits.h"
#include "CaptureOwner.h"
#include "CordavexAudioTrack.h"
#include "CordavexSession.h"
#include "CordavexVideoTrack.h"
#include "DeviceNetworkTest.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::test {

struct CaptureReport {
  std::string text;
  HRESULT hr;
};

class CFakeCaptureOwner : public ICordavexCaptureOwner {
 public:
  CFakeCaptureOwner();
  ~CFakeCaptureOwner();

  // Gives the capture its label (and releases the session's wait for it).
  void SetLabel(const CordavexLabel& label);
  void SetOriginalPath(const std::string& path);
  void SetWantsVideo(bool wants) { m_wantsVideo = wants; }
  // Reports abort this track's read-back, as the filter's do.
  void SetVideoTrack(CCordavexVideoTrack* pTrack);

  CordavexLabel GetLabel() override;
  HANDLE LabelEvent() override { return m_labelEvent; }
  bool WantsVideo() override { return m_wantsVideo; }
  bool WantsAudio() override { return true; }
  void SetAudioWanted() override {}
  std::string OriginalPath() override;
  HRESULT ReportError(LPCWSTR text, HRESULT hr) override;
  void MarkFailed() override;
  void NotifyErrorAbort(HRESULT hr) override;
  // "FILE: cannot write (0xHR)": the file and the cause as the capture passed them.
  std::u16string DiskFailureText(const std::string& file, HRESULT hr) override;
  void EndBlankFeed() override;
  void ReleasePacingHold() override;

  std::vector<CaptureReport> Reports();
  std::vector<HRESULT> ErrorAborts();
  int BlankFeedEnds();
  int PacingReleases();
  bool Failed();
  // Waits (10 s) until a report with this text has come.
  bool WaitForReport(const std::string& text);
  bool WaitForErrorAborts(size_t n);

 private:
  template <typename Condition>
  bool WaitFor(Condition condition) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), condition);
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  HANDLE m_labelEvent;
  CordavexLabel m_label;
  std::string m_originalPath;
  bool m_wantsVideo = true;
  CCordavexVideoTrack* m_pVideoTrack = nullptr;
  std::vector<CaptureReport> m_reports;
  std::vector<HRESULT> m_errorAborts;
  int m_blankFeedEnds = 0;
  int m_pacingReleases = 0;
  bool m_failed = false;
};

// Each test gets a registry file, a spool folder named in the settings, and limits it may shorten, all put
// back when it ends.
class CCaptureTest : public CDeviceNetworkTest {
 protected:
  CCaptureTest();
  ~CCaptureTest() override;

  CaptureLimits& Limits() { return CaptureDefaultLimits(); }
  const std::filesystem::path& SpoolFolder() const { return m_spoolFolder.Path(); }
  // The one spool file of the folder (its log aside); empty when there is none or several.
  std::filesystem::path SpoolFile() const;

  CTempFolder m_spoolFolder{"capture-spool"};

 private:
  std::filesystem::path m_registry;
  CaptureLimits m_savedLimits;
};

void SetZarnStringSetting(const char* name, const std::string& value);

// Reads a whole file; empty when it cannot be read.
Bytes ReadWholeFile(const std::filesystem::path& path);
// The lines of a debug log, without their CR LF; a last line without one is kept as it is.
std::vector<std::string> ReadLogLines(const std::filesystem::path& path);

// A spool writer that holds its first write until the test lets it go: a disk that has stalled.
class CStalledSpoolTrack : public CCordavexVideoTrack {
 public:
  ~CStalledSpoolTrack() override {
    Release();
    EndThreads();
  }
  void Release() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  // Waits (10 s) until the writer is inside its first write.
  bool WaitUntilWriting() {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_writes > 0; });
  }

 protected:
  BOOL WriteSpool(const BYTE* data, DWORD length) override {
    {
      std::unique_lock<std::mutex> hold(m_lock);
      ++m_writes;
      m_changed.notify_all();
      m_changed.wait(hold, [this] { return m_open; });
    }
    return CCordavexVideoTrack::WriteSpool(data, length);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_writes = 0;
  bool m_open = false;
};

// One frame as the video reader got it.
struct ReadFrame {
  Bytes payload;
  LONGLONG index = 0;
  DWORD timecode = 0;
  KEMUFrameMetadata metadata;
};

// What the filter does with a session and its tracks, and its pins' threads reading them.
class CCaptureHarness {
 public:
  explicit CCaptureHarness(CFakeCaptureOwner& owner);
  // Stops the readers and destroys tracks and session, as the filter's destruction does.
  ~CCaptureHarness();

  // Starts the session with the remote path and, when that succeeds, makes and initialises the tracks
  // (the video track given, or a plain one).
  HRESULT Start(const std::string& path, std::unique_ptr<CCordavexVideoTrack> video = nullptr);
  // The video pin's thread starts (and asks for the data connection); the audio pin's with it.
  void StartReaders();
  // Holds the video reader before each frame from now on, until Resume.
  void PauseVideoReader();
  void ResumeVideoReader();
  // Waits (30 s) until both readers, or the audio reader, have ended by themselves.
  bool WaitForEnd();
  bool WaitForAudioEnd();
  // Waits (10 s) until the video reader has at least n frames.
  bool WaitForFrames(size_t n);
  // Waits (10 s) until the debug log holds a line with this text.
  bool WaitForLogLine(const std::string& text);
  // The pins' threads are told to stop and joined, then tracks and session go.
  void Stop();

  CCordavexSession& Session() { return *m_session; }
  CCordavexVideoTrack* Video() { return m_video.get(); }
  CCordavexAudioTrack* Audio() { return m_audio.get(); }
  std::vector<ReadFrame> Frames();
  Bytes AudioBytes();
  size_t AudioBlocks();
  HRESULT VideoInit() const { return m_videoInit; }
  std::filesystem::path LogPath() const;

 private:
  void ReadVideo();
  void ReadAudio();

  CFakeCaptureOwner& m_owner;
  std::unique_ptr<CCordavexSession> m_session;
  std::unique_ptr<CCordavexVideoTrack> m_video;
  std::unique_ptr<CCordavexAudioTrack> m_audio;
  HRESULT m_videoInit = E_FAIL;
  HANDLE m_wake;
  std::thread m_videoReader;
  std::thread m_audioReader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<ReadFrame> m_frames;
  Bytes m_audioBytes;
  size_t m_audioBlocks = 0;
  bool m_videoEnded = false;
  bool m_audioEnded = false;
  bool m_paused = false;
};

// The audio bytes the audio pin gets from a clip's audio frames: each payload with its 16-bit samples
// byte-swapped, all in a row.
Bytes ExpectedAudio(const std::vector<Bytes>& payloads);

}  // namespace zarn::test

#include "CaptureTestSupport.h"

#include "testsupport/TestRegistryFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace zarn::test {

CFakeCaptureOwner::CFakeCaptureOwner() : m_labelEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CFakeCaptureOwner::~CFakeCaptureOwner() { CloseHandle(m_labelEvent); }

void CFakeCaptureOwner::SetLabel(const CordavexLabel& label) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_label = label;
  }
  SetEvent(m_labelEvent);
}

void CFakeCaptureOwner::SetOriginalPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_originalPath = path;
}

void CFakeCaptureOwner::SetVideoTrack(CCordavexVideoTrack* pTrack) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_pVideoTrack = pTrack;
}

CordavexLabel CFakeCaptureOwner::GetLabel() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_label;
}

std::string CFakeCaptureOwner::OriginalPath() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_originalPath;
}

HRESULT CFakeCaptureOwner::ReportError(LPCWSTR text, HRESULT hr) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_failed = true;
  if (m_pVideoTrack) m_pVideoTrack->SignalAbort();
  m_reports.push_back({win32::WideToUtf8(text), hr});
  m_errorAborts.push_back(hr);
  m_changed.notify_all();
  return S_OK;
}

std::u16string CFakeCaptureOwner::DiskFailureText(const std::string& file, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", (unsigned)hr);
  return win32::Utf8ToWide(file + ": cannot write (" + code + ")");
}

void CFakeCaptureOwner::MarkFailed() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_failed = true;
}

void CFakeCaptureOwner::NotifyErrorAbort(HRESULT hr) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_errorAborts.push_back(hr);
  m_changed.notify_all();
}

void CFakeCaptureOwner::EndBlankFeed() {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_blankFeedEnds;
  m_changed.notify_all();
}

void CFakeCaptureOwner::ReleasePacingHold() {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_pacingReleases;
  m_changed.notify_all();
}

std::vector<CaptureReport> CFakeCaptureOwner::Reports() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_reports;
}

std::vector<HRESULT> CFakeCaptureOwner::ErrorAborts() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_errorAborts;
}

int CFakeCaptureOwner::BlankFeedEnds() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_blankFeedEnds;
}

int CFakeCaptureOwner::PacingReleases() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pacingReleases;
}

bool CFakeCaptureOwner::Failed() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_failed;
}

bool CFakeCaptureOwner::WaitForReport(const std::string& text) {
  return WaitFor([&] {
    for (const CaptureReport& report : m_reports) {
      if (report.text == text) return true;
    }
    return false;
  });
}

bool CFakeCaptureOwner::WaitForErrorAborts(size_t n) {
  return WaitFor([&] { return m_errorAborts.size() >= n; });
}

CCaptureTest::CCaptureTest() : m_savedLimits(CaptureDefaultLimits()) {
  m_registry = UseTestRegistryFile("capture");
  SetZarnStringSetting("cordavex.decode.tempfilepath", m_spoolFolder.Path().string());
}

CCaptureTest::~CCaptureTest() {
  CaptureDefaultLimits() = m_savedLimits;
  DropTestRegistryFile(m_registry);
}

std::filesystem::path CCaptureTest::SpoolFile() const {
  std::filesystem::path found;
  for (const auto& entry : std::filesystem::directory_iterator(m_spoolFolder.Path())) {
    if (entry.path().extension() == ".debug") continue;
    if (!found.empty()) return {};
    found = entry.path();
  }
  return found;
}

void SetZarnStringSetting(const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kZarnSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), (DWORD)value.size() + 1);
  RegCloseKey(key);
}

Bytes ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLogLines(const std::filesystem::path& path) {
  const Bytes bytes = ReadWholeFile(path);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

CCaptureHarness::CCaptureHarness(CFakeCaptureOwner& owner)
    : m_owner(owner),
      m_session(std::make_unique<CCordavexSession>(&owner)),
      m_wake(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CCaptureHarness::~CCaptureHarness() {
  Stop();
  CloseHandle(m_wake);
}

HRESULT CCaptureHarness::Start(const std::string& path, std::unique_ptr<CCordavexVideoTrack> video) {
  const HRESULT hr = m_session->Start(path.c_str());
  if (FAILED(hr)) return hr;
  m_video = video ? std::move(video) : std::make_unique<CCordavexVideoTrack>();
  m_videoInit = m_video->Init(m_session.get());
  m_owner.SetVideoTrack(m_video.get());
  m_audio = std::make_unique<CCordavexAudioTrack>();
  m_audio->Init(m_session.get());
  return hr;
}

void CCaptureHarness::StartReaders() {
  m_videoReader = std::thread([this] { ReadVideo(); });
  m_audioReader = std::thread([this] { ReadAudio(); });
}

void CCaptureHarness::PauseVideoReader() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_paused = true;
}

void CCaptureHarness::ResumeVideoReader() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_paused = false;
  m_changed.notify_all();
}

void CCaptureHarness::ReadVideo() {
  m_session->RequestConnect();
  std::vector<BYTE> buffer(CAPTURE_MAX_VIDEO_FRAME);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_changed.wait(hold, [this] { return !m_paused || WaitForSingleObject(m_wake, 0) == WAIT_OBJECT_0; });
    }
    ReadFrame frame;
    DWORD size = 0;
    if (m_video->GetNextMediaSample(buffer.data(), (DWORD)buffer.size(), &size, &frame.index, &frame.timecode,
                                    &frame.metadata, m_wake) != 0)
      break;
    frame.payload.assign(buffer.begin(), buffer.begin() + size);
    std::lock_guard<std::mutex> hold(m_lock);
    m_frames.push_back(std::move(frame));
    m_changed.notify_all();
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_videoEnded = true;
  m_changed.notify_all();
}

void CCaptureHarness::ReadAudio() {
  std::vector<BYTE> buffer(CCordavexAudioTrack::kReadSize);
  for (;;) {
    DWORD size = 0;
    LONGLONG samples = 0;
    if (m_audio->GetNextMediaSample(buffer.data(), (DWORD)buffer.size(), &size, &samples, m_wake) != 0) break;
    std::lock_guard<std::mutex> hold(m_lock);
    m_audioBytes.insert(m_audioBytes.end(), buffer.begin(), buffer.begin() + size);
    ++m_audioBlocks;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_audioEnded = true;
  m_changed.notify_all();
}

bool CCaptureHarness::WaitForEnd() {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, std::chrono::seconds(30), [this] { return m_videoEnded && m_audioEnded; });
}

bool CCaptureHarness::WaitForAudioEnd() {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, std::chrono::seconds(30), [this] { return m_audioEnded; });
}

bool CCaptureHarness::WaitForFrames(size_t n) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_frames.size() >= n; });
}

std::filesystem::path CCaptureHarness::LogPath() const {
  return m_video ? std::filesystem::path(m_video->SpoolFileName() + ".debug") : std::filesystem::path();
}

bool CCaptureHarness::WaitForLogLine(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    for (const std::string& line : ReadLogLines(LogPath())) {
      if (line == text) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The log is a file another thread writes: it is looked at again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CCaptureHarness::Stop() {
  SetEvent(m_wake);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_changed.notify_all();
  }
  if (m_videoReader.joinable()) m_videoReader.join();
  if (m_audioReader.joinable()) m_audioReader.join();
  m_owner.SetVideoTrack(nullptr);
  m_video.reset();
  m_audio.reset();
  m_session.reset();
}

std::vector<ReadFrame> CCaptureHarness::Frames() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_frames;
}

Bytes CCaptureHarness::AudioBytes() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_audioBytes;
}

size_t CCaptureHarness::AudioBlocks() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_audioBlocks;
}

Bytes ExpectedAudio(const std::vector<Bytes>& payloads) {
  Bytes audio;
  for (const Bytes& payload : payloads) {
    for (size_t i = 0; i + 1 < payload.size(); i += 2) {
      audio.push_back(payload[i + 1]);
      audio.push_back(payload[i]);
    }
  }
  return audio;
}

}  // namespace zarn::test

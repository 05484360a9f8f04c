#include "dump_sink.h"

#include "com_ref.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace engine {
namespace {

DEFINE_GUID(CLSID_DumpSink, 0x3F6B2C1E, 0x7A4D, 0x4E59, 0x9C, 0x02, 0x5B, 0x81, 0x6E, 0x2A, 0xD4, 0x17);

// Threads that write a video sink's samples: writing into tmpfs or the page cache is a memory copy, which one
// thread does slower than the decoders deliver.
constexpr int kVideoWriters = 3;

// Samples a video sink's allocator holds at least: the upstream thread fills the next ones while the sink's
// writer threads write the last.
constexpr LONG kWriteAheadSamples = kVideoWriters + 3;

// audio.wav's header: RIFF, fmt and the data chunk's head.
constexpr uint64_t kWavHeaderBytes = 44;

DWORD ReadLE32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
}

// Grants at least kWriteAheadSamples buffers, however few the upstream pin asks for.
class CWriteAheadAllocator : public CMemAllocator {
 public:
  explicit CWriteAheadAllocator(HRESULT* phr) : CMemAllocator("CWriteAheadAllocator", nullptr, phr) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest) return E_POINTER;
    ALLOCATOR_PROPERTIES request = *pRequest;
    request.cBuffers = std::max(request.cBuffers, kWriteAheadSamples);
    return CMemAllocator::SetProperties(&request, pActual);
  }
};

// Writes every byte at offset (at the file's position when offset is UINT64_MAX); on failure *pError (may be
// null) takes errno, ENOSPC for a write that took nothing.
HRESULT WriteAll(int fd, const BYTE* p, size_t length, int* pError, uint64_t offset = UINT64_MAX) {
  while (length > 0) {
    const ssize_t written = offset == UINT64_MAX ? write(fd, p, length) : pwrite(fd, p, length, (off_t)offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (pError) *pError = written < 0 ? errno : ENOSPC;
      return E_FAIL;
    }
    p += written;
    length -= static_cast<size_t>(written);
    if (offset != UINT64_MAX) offset += static_cast<uint64_t>(written);
  }
  return S_OK;
}

}  // namespace

class CDumpPin : public CRenderedInputPin {
 public:
  CDumpPin(CDumpSink* pSink, CCritSec* pLock, HRESULT* phr, bool writeAhead);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  CDumpSink* m_pSink;
  bool m_bWriteAhead;
};

CDumpSink::CDumpSink(DumpKind kind, const std::filesystem::path& folder, HRESULT* phr, const char* videoFile)
    : CBaseFilter("CDumpSink", nullptr, &m_lock, CLSID_DumpSink), m_kind(kind), m_folder(folder),
      m_videoFile(videoFile) {
  m_pPin = new CDumpPin(this, &m_lock, phr, kind == DumpKind::Video);
  m_hEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

CDumpSink::~CDumpSink() {
  StopWriter();
  for (int fd : {m_videoFd, m_audioFd})
    if (fd >= 0) close(fd);
  delete m_pPin;
  if (m_hEnded) CloseHandle(m_hEnded);
}

CBasePin* CDumpSink::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }
IPin* CDumpSink::InputPin() { return m_pPin; }

bool CDumpSink::Open() {
  switch (m_kind) {
    case DumpKind::Video:
      m_text.open(m_folder / "video.txt", std::ios::trunc);
      if (!m_text || !OpenVideo()) return false;
      for (int i = 0; i < kVideoWriters; ++i) m_writers.emplace_back([this] { WriteQueued(); });
      m_writesAhead = true;
      return true;
    case DumpKind::Audio: {
      m_audioFd = open((m_folder / "audio.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      // The header goes in once the length is known, into the room kept for it: a full disk cannot refuse it.
      const BYTE room[kWavHeaderBytes] = {};
      return m_audioFd >= 0 && SUCCEEDED(WriteAll(m_audioFd, room, sizeof room, nullptr));
    }
    case DumpKind::Blank:
      m_text.open(m_folder / "blank.txt", std::ios::trunc);
      return bool(m_text);
  }
  return false;
}

bool CDumpSink::OpenVideo() {
  namespace fs = std::filesystem;
  const fs::path path = m_folder / m_videoFile;
  // A file of an earlier run goes aside under a name of its own and is deleted while this run writes. Anything
  // but a plain file (a link the user made, say) is written through as before.
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::regular) {
    const fs::path aside = m_folder / ("." + std::string(m_videoFile) + ".old-" + std::to_string(getpid()));
    fs::rename(path, aside, ec);
    if (!ec) m_deleter = std::thread([aside] {
      std::error_code ignored;
      fs::remove(aside, ignored);
    });
  }
  m_videoFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return m_videoFd >= 0;
}

HRESULT CDumpSink::Write(IMediaSample* pSample) {
  ++m_samples;
  std::unique_lock<std::mutex> lock(m_queueLock);
  if (!m_writesAhead) {
    const HRESULT hr = WriteNow(pSample);
    lock.unlock();
    if (FAILED(hr)) NoteFailure(hr, m_audioError);
    return hr;
  }
  if (m_stopWriter) return VFW_E_WRONG_STATE;   // a late sample after Finish has begun
  if (FAILED(m_writeResult)) return m_writeResult;
  const LONG actual = pSample->GetActualDataLength();
  HRESULT hr = actual < 0 || actual > pSample->GetSize() ? E_INVALIDARG : WriteVideoText(pSample);
  if (FAILED(hr)) {
    // A stream's failed flush leaves its write's errno.
    const int error = hr == E_FAIL ? errno : 0;
    lock.unlock();
    NoteFailure(hr, error);
    return hr;
  }
  // Each sample's place in the file follows from the ones before it, so the writers need not take turns.
  pSample->AddRef();
  m_queue.push_back({pSample, m_videoEnd});
  m_videoStarts.push_back(m_videoEnd);
  m_videoEnd += static_cast<uint64_t>(actual);
  m_queueChanged.notify_one();
  return S_OK;
}

HRESULT CDumpSink::WriteVideoText(IMediaSample* pSample) {
  REFERENCE_TIME start = 0, stop = 0;
  pSample->GetTime(&start, &stop);
  CAutoLock lock(&m_writeLock);
  m_text << start << ' ' << stop << ' ' << pSample->GetActualDataLength() << ' ' << (pSample->IsSyncPoint() == S_OK)
         << ' ' << (pSample->IsDiscontinuity() == S_OK) << '\n';
  return m_text.good() ? S_OK : E_FAIL;
}

HRESULT CDumpSink::WriteVideoAt(const QueuedSample& queued) {
  BYTE* p = nullptr;
  if (FAILED(queued.pSample->GetPointer(&p)) || !p) return E_POINTER;
  int error = 0;
  const HRESULT hr =
      WriteAll(m_videoFd, p, static_cast<size_t>(queued.pSample->GetActualDataLength()), &error, queued.offset);
  if (FAILED(hr)) NoteFailure(hr, error, queued.offset);
  return hr;
}

HRESULT CDumpSink::WriteAudio(const BYTE* p, LONG length) {
  int error = 0;
  const size_t before = m_audioBytes;
  const HRESULT hr = WriteAll(m_audioFd, p, static_cast<size_t>(length), &error, kWavHeaderBytes + before);
  if (SUCCEEDED(hr)) m_audioBytes += static_cast<uint64_t>(length);
  m_audioError = error;
  return hr;
}

bool CDumpSink::WriteFailed() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return FAILED(m_writeResult);
}

void CDumpSink::Drain() {
  std::unique_lock<std::mutex> lock(m_queueLock);
  m_queueChanged.wait(lock, [this] { return m_queue.empty() && m_writing == 0; });
}

HRESULT CDumpSink::WriteNow(IMediaSample* pSample) {
  BYTE* p = nullptr;
  if (FAILED(pSample->GetPointer(&p)) || !p) return E_POINTER;
  REFERENCE_TIME start = 0, stop = 0;
  pSample->GetTime(&start, &stop);
  const LONG actual = pSample->GetActualDataLength();
  CAutoLock lock(&m_writeLock);
  switch (m_kind) {
    case DumpKind::Video:   // written by the writer threads
      break;
    case DumpKind::Audio:
      return actual < 0 || actual > pSample->GetSize() ? E_INVALIDARG : WriteAudio(p, actual);
    case DumpKind::Blank: {
      // The blob lies in the buffer; its header says how long it is.
      const LONG size = pSample->GetSize();
      DWORD length = 0;
      if (size >= 8 && ReadLE32(p) == 0x61746F6D) length = std::min<DWORD>(ReadLE32(p + 4), (DWORD)size);
      m_text << start << ' ' << stop << ' ' << HexBytes(p, length) << '\n';
      break;
    }
  }
  return m_text.good() ? S_OK : E_FAIL;
}

HRESULT CDumpSink::Finish() {
  StopWriter();
  FinishFiles();
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_writeResult;
}

long CDumpSink::VideoSamplesKept() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  // The starts rise: those before the cut are of samples written whole.
  return static_cast<long>(std::lower_bound(m_videoStarts.begin(), m_videoStarts.end(), m_videoCut) -
                           m_videoStarts.begin());
}

void CDumpSink::FinishFiles() {
  // The writer threads have ended: nothing else uses the video file now.
  if (m_videoFd >= 0) {
    uint64_t cut;
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      cut = m_videoCut;
    }
    // A sample that was not written whole, and whatever was written behind it, are no frames of the file.
    const bool whole = cut == UINT64_MAX || ftruncate(m_videoFd, static_cast<off_t>(cut)) == 0;
    const bool closed = close(m_videoFd) == 0;
    m_videoFd = -1;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if ((!closed || !whole) && SUCCEEDED(m_writeResult)) m_writeResult = E_FAIL;
  }
  HRESULT hr = S_OK;
  int error = 0;
  {
    CAutoLock lock(&m_writeLock);
    FinishAudio(&hr, &error);
    m_text.close();
  }
  if (FAILED(hr)) NoteFailure(hr, error);
}

void CDumpSink::FinishAudio(HRESULT* phr, int* pError) {
  if (m_kind != DumpKind::Audio || m_audioFd < 0) return;
  const CMediaType& mt = m_pPin->CurrentMediaType();
  WAVEFORMATEX format{};
  if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX))
    std::memcpy(&format, mt.pbFormat, sizeof format);
  // Whole sample frames only: a write the disk cut short ends at the last one.
  uint64_t audioBytes = std::min<uint64_t>(m_audioBytes, 0xFFFFFFFFu - 36);
  if (format.nBlockAlign > 0) audioBytes -= audioBytes % format.nBlockAlign;
  const uint32_t dataBytes = static_cast<uint32_t>(audioBytes);
  std::string header = "RIFF";
  PutLE(header, 36 + dataBytes, 4);
  header += "WAVEfmt ";
  PutLE(header, 16, 4);
  PutLE(header, format.wFormatTag, 2);
  PutLE(header, format.nChannels, 2);
  PutLE(header, format.nSamplesPerSec, 4);
  PutLE(header, format.nAvgBytesPerSec, 4);
  PutLE(header, format.nBlockAlign, 2);
  PutLE(header, format.wBitsPerSample, 2);
  header += "data";
  PutLE(header, dataBytes, 4);
  HRESULT hr = ftruncate(m_audioFd, static_cast<off_t>(kWavHeaderBytes + dataBytes)) == 0 ? S_OK : E_FAIL;
  if (FAILED(hr)) *pError = errno;
  if (SUCCEEDED(hr))
    hr = WriteAll(m_audioFd, reinterpret_cast<const BYTE*>(header.data()), header.size(), pError, 0);
  if (close(m_audioFd) != 0 && SUCCEEDED(hr)) {
    *pError = errno;
    hr = E_FAIL;
  }
  m_audioFd = -1;
  *phr = hr;
}

std::string CDumpSink::FailureText() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (SUCCEEDED(m_writeResult)) return {};
  return m_writeError ? std::generic_category().message(m_writeError) : "error " + HrText(m_writeResult);
}

void CDumpSink::WriteQueued() {
  std::unique_lock<std::mutex> lock(m_queueLock);
  for (;;) {
    m_queueChanged.wait(lock, [this] { return !m_queue.empty() || m_stopWriter; });
    if (m_queue.empty()) return;
    const QueuedSample queued = m_queue.front();
    m_queue.pop_front();
    ++m_writing;
    // After a failure the rest is only released.
    const bool failed = FAILED(m_writeResult);
    lock.unlock();
    if (!failed) WriteVideoAt(queued);
    queued.pSample->Release();
    lock.lock();
    --m_writing;
    m_queueChanged.notify_all();
  }
}

void CDumpSink::NoteFailure(HRESULT hr, int error, uint64_t videoOffset) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Writers that fail together: the file ends before the first sample any of them lost.
    m_videoCut = std::min(m_videoCut, videoOffset);
    if (FAILED(m_writeResult)) return;
    m_writeResult = hr;
    m_writeError = error;
  }
  SetEnded();
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

void CDumpSink::StopWriter() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_stopWriter = true;
    m_queueChanged.notify_all();
  }
  for (std::thread& writer : m_writers) {
    if (writer.joinable()) writer.join();
  }
  if (m_deleter.joinable()) m_deleter.join();
}

CDumpPin::CDumpPin(CDumpSink* pSink, CCritSec* pLock, HRESULT* phr, bool writeAhead)
    : CRenderedInputPin("CDumpPin", pSink, pLock, phr, u"Input"), m_pSink(pSink), m_bWriteAhead(writeAhead) {}

STDMETHODIMP CDumpPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!m_bWriteAhead) return CRenderedInputPin::GetAllocator(ppAllocator);
  if (!ppAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* allocator = new CWriteAheadAllocator(&hr);
    allocator->AddRef();
    if (FAILED(hr)) {
      allocator->Release();
      return hr;
    }
    m_pAllocator = allocator;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CDumpPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_pSink->Write(pSample);
}

STDMETHODIMP CDumpPin::EndOfStream() {
  m_pSink->Drain();
  m_pSink->SetEnded();
  return CRenderedInputPin::EndOfStream();
}


}  // namespace engine

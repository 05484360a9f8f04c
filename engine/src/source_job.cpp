#include "source_job.h"

#include "com_ref.h"
#include "job_runner.h"

#include <KEMUFormat.h>
#include <KEMUFrameWalker.h>
#include <PluginInterfaces.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace engine {
namespace {

namespace fs = std::filesystem;

// Bounds of what the frame count reads: headers are small, whatever a damaged file claims.
constexpr DWORD kMaxStreamHeader = 1 << 20;
constexpr DWORD kMaxFrameHeader = 1 << 20;

DWORD ReadBE32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]); }

HRESULT SetTextAttribute(IXMLDOMElement* pElement, const char16_t* name, const std::u16string& value) {
  BSTR attribute = SysAllocString(name);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(value.c_str());
  const HRESULT hr = attribute && text.bstrVal ? pElement->setAttribute(attribute, text) : E_OUTOFMEMORY;
  SysFreeString(attribute);
  VariantClear(&text);
  return hr;
}

}  // namespace

bool IsKemuFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  file.read(magic, 4);
  return file.gcount() == 4 && std::memcmp(magic, "KEMU", 4) == 0;
}

HRESULT HandOverSourceJob(IBaseFilter* pSource, const std::string& input, const JobDocument* pJob,
                          std::string* pSourcePath, std::string* pWhy) {
  pSourcePath->clear();
  Ref<IXMLDOMNode> made;
  IXMLDOMNode* pJobNode = nullptr;
  IXMLDOMDocument* pRaw = nullptr;
  Ref<IXMLDOMDocument> document;
  if (pJob) {
    pJobNode = pJob->source.get();
    *pSourcePath = pJob->sourcePath;
  } else {
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                  reinterpret_cast<void**>(&pRaw));
    document.reset(pRaw);
    if (FAILED(hr)) {
      *pWhy = "cannot create an XML document";
      return hr;
    }
    BSTR name = SysAllocString(u"file");
    IXMLDOMElement* pElement = nullptr;
    hr = document->createElement(name, &pElement);
    SysFreeString(name);
    if (FAILED(hr)) return hr;
    Ref<IXMLDOMElement> element(pElement);
    std::error_code ec;
    *pSourcePath = fs::absolute(input, ec).string();
    hr = SetTextAttribute(element.get(), u"path", win32::Utf8ToWide(*pSourcePath));
    if (FAILED(hr)) return hr;
    made = Query<IXMLDOMNode>(element.get(), IID_IXMLDOMNode);
    pJobNode = made.get();
  }
  if (pJob && pJob->pipe) {
    Ref<IPluginPipe> plugin = Query<IPluginPipe>(pSource, IID_IPluginPipe);
    if (!plugin) return E_NOINTERFACE;
    return plugin->SetPipe(pJobNode);
  }
  Ref<IPluginFile> plugin = Query<IPluginFile>(pSource, IID_IPluginFile);
  if (!plugin) return E_NOINTERFACE;
  return plugin->SetFile(pJobNode);
}

namespace {

// A file read at positions, one system call a read: a stream would seek, and refill its buffer, for every frame.
class CFileAt {
 public:
  explicit CFileAt(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  CFileAt(const CFileAt&) = delete;
  CFileAt& operator=(const CFileAt&) = delete;
  ~CFileAt() {
    if (m_fd >= 0) close(m_fd);
  }
  // Up to n bytes from offset; fewer at the end of the file or on a failure.
  size_t ReadAt(uint64_t offset, BYTE* p, size_t n) const {
    size_t done = 0;
    while (m_fd >= 0 && done < n) {
      const ssize_t got = pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

 private:
  int m_fd;
};

// The file's bytes from a position on, read in blocks as the frame walker asks for them.
class CFileWindow : public IKEMUStreamWindow {
 public:
  CFileWindow(const CFileAt& file, uint64_t start) : m_file(file), m_position(start), m_readTo(start) {}

  const BYTE* PeekStream(size_t n, size_t* pAvailable) override {
    while (m_bytes.size() - m_start < n && !m_ended) {
      if (m_start > 0 && m_start >= m_bytes.size() - m_start) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<long>(m_start));
        m_start = 0;
      }
      const size_t have = m_bytes.size();
      m_bytes.resize(have + kBlock);
      const size_t got = m_file.ReadAt(m_readTo, m_bytes.data() + have, kBlock);
      m_bytes.resize(have + got);
      m_readTo += got;
      m_ended = got < kBlock;
    }
    *pAvailable = m_bytes.size() - m_start;
    return m_bytes.data() + m_start;
  }
  void ConsumeStream(size_t n) override {
    n = std::min(n, m_bytes.size() - m_start);
    m_start += n;
    m_position += n;
  }
  ULONGLONG StreamPosition() const override { return m_position; }
  bool StreamMayGrow() override { return false; }
  // A walk through damage can take long: a signal ends it, as it ends the job.
  bool StreamStopped() override { return JobSignalled(); }

 private:
  static constexpr size_t kBlock = 1 << 20;
  const CFileAt& m_file;
  std::vector<BYTE> m_bytes;
  size_t m_start = 0;        // of the unread bytes in m_bytes
  uint64_t m_position;       // of m_bytes[m_start] in the file
  uint64_t m_readTo;
  bool m_ended = false;
};

// Reads the magic and the stream header into *pHeader; the offset of the first frame, 0 when the file is no KEMU
// stream that can be read.
uint64_t ReadKemuStreamHeader(const CFileAt& file, CKEMUHeader* pHeader) {
  BYTE word[4];
  if (file.ReadAt(0, word, 4) != 4 || ReadBE32(word) != KEMU_MAGIC) return 0;
  if (file.ReadAt(4, word, 4) != 4) return 0;
  const DWORD cbStream = ReadBE32(word);
  if (cbStream > kMaxStreamHeader) return 0;
  std::vector<BYTE> bytes(cbStream);
  if (file.ReadAt(8, bytes.data(), cbStream) != cbStream) return 0;
  if (FAILED(pHeader->ParseStreamHeader(bytes.data(), cbStream))) return 0;
  return 8 + uint64_t{cbStream};
}

// Walks the video frames; onVideo gets each header, its payload's length, the file and the payload's offset, and
// answers whether to go on.
void WalkKemuVideoPayloads(
    const std::string& path,
    const std::function<bool(const CKEMUFrameHeader&, DWORD, const CFileAt&, uint64_t)>& onVideo) {
  // A frame's header length and its header come in one read where the header is no longer than this.
  constexpr size_t kHeaderRead = 1024;
  const CFileAt file(path);
  CKEMUHeader header;
  uint64_t at = ReadKemuStreamHeader(file, &header);
  if (at == 0) return;
  CKEMUFrameHeader& frame = header.m_frameHeader;
  std::vector<BYTE> bytes;
  for (;;) {
    bytes.resize(4 + kHeaderRead);
    const size_t got = file.ReadAt(at, bytes.data(), bytes.size());
    if (got < 4) break;
    const DWORD cbHeader = ReadBE32(bytes.data());
    if (cbHeader == 0 || cbHeader > kMaxFrameHeader) break;
    const size_t whole = 4 + size_t{cbHeader};
    if (whole > got) {
      if (got < bytes.size()) break;   // the file ends inside the header
      bytes.resize(whole);
      if (file.ReadAt(at + got, bytes.data() + got, whole - got) != whole - got) break;
    }
    DWORD cbPayload = 0;
    if (FAILED(frame.Parse(bytes.data() + 4, cbHeader, &cbPayload))) break;
    HRESULT code = S_OK;
    if (KEMUFailRecord::Find(frame, &code)) break;
    const uint64_t payload = at + whole;
    if (frame.IsVideo() && !onVideo(frame, cbPayload, file, payload)) break;
    at = payload + cbPayload;
  }
}

}  // namespace

void WalkKemuVideoFrames(const std::string& path, const std::function<bool(const CKEMUFrameHeader&)>& onVideo) {
  const CFileAt file(path);
  CKEMUHeader header;
  const uint64_t first = ReadKemuStreamHeader(file, &header);
  if (first == 0) return;
  CFileWindow window(file, first);
  CKEMUFrameWalker walker(window, header.m_frameHeader, KEMUWalkerTracks::Of(header));
  const CKEMUFrameHeader& frame = header.m_frameHeader;
  const BYTE* pPayload = nullptr;
  while (walker.Next(&pPayload) && !KEMUFailRecord::Find(frame, nullptr)) {
    if (!frame.IsVideo()) continue;
    // Video frames lost to damage keep their slots, as Kemusource gives them: empty, with the timecode before the
    // first whole frame's.
    for (LONG i = 0; i < walker.LostVideoFrames(); ++i) {
      CKEMUFrameHeader lost;
      lost.m_type = KEMU_TYPE_VIDEO;
      lost.m_format = frame.m_format;
      lost.m_streamVersion = frame.m_streamVersion;
      lost.m_timecode = walker.LostVideoTimecode(i);
      if (!onVideo(lost)) return;
    }
    if (!onVideo(frame)) return;
  }
}

std::vector<BYTE> FirstKemuVideoBytes(const std::string& path, size_t maxBytes) {
  std::vector<BYTE> bytes;
  // An empty frame tells nothing of the stream: the first frame with data does.
  WalkKemuVideoPayloads(path, [&](const CKEMUFrameHeader&, DWORD cbPayload, const CFileAt& file, uint64_t payload) {
    if (cbPayload == 0) return true;
    bytes.resize(std::min<size_t>(maxBytes, cbPayload));
    bytes.resize(file.ReadAt(payload, bytes.data(), bytes.size()));
    return false;
  });
  return bytes;
}

long CountKemuVideoFrames(const std::string& path) {
  long frames = 0;
  WalkKemuVideoPayloads(path, [&frames](const CKEMUFrameHeader&, DWORD cbPayload, const CFileAt& file,
                                        uint64_t payload) {
    // A frame the file cuts short is none the reader delivers.
    BYTE last;
    if (cbPayload > 0 && file.ReadAt(payload + cbPayload - 1, &last, 1) != 1) return false;
    ++frames;
    return true;
  });
  return frames;
}

}  // namespace engine

#include "capture_source.h"

#include <PluginInterfaces.h>
#include <Wiresource.h>

#include <memory>

namespace engine {
namespace {

constexpr char kWiresourceUuid[] = "06A9CABC-4545-4305-8BDB-E87203C33A5F";
constexpr char kLabelUuid[] = "C9E5D677-FE31-419F-A831-F673E4346318";
// Without marks the device sends ten seconds.
constexpr LONGLONG kDefaultCaptureLength = 10 * 10000000LL;
constexpr char kNoMark[] = "00:00:00:00";

std::string PipeDocument(const CaptureJob& job) {
  return "<pipe path=\"" + XmlEscape(job.remote) + "\"><stream uuid=\"" + kWiresourceUuid +
         "\"><protocol><connection/></protocol></stream></pipe>";
}

std::string LabelDocument(const CaptureJob& job) {
  const std::string markIn = job.markIn.empty() ? kNoMark : job.markIn;
  const std::string markOut = job.markOut.empty() ? kNoMark : job.markOut;
  return std::string("<label uuid=\"") + kLabelUuid + "\"><markin>" + XmlEscape(markIn) + "</markin><markout>" +
         XmlEscape(markOut) + "</markout><audio>true</audio><video>true</video></label>";
}

// The video pin's frame duration (100 ns); 0 when its type does not say.
REFERENCE_TIME VideoFrameDuration(IBaseFilter* pSource) {
  Ref<IPin> video = FindPin(pSource, PINDIR_OUTPUT, u"Video");
  IEnumMediaTypes* pTypes = nullptr;
  if (!video || FAILED(video->EnumMediaTypes(&pTypes)) || !pTypes) return 0;
  Ref<IEnumMediaTypes> types(pTypes);
  AM_MEDIA_TYPE* pmt = nullptr;
  REFERENCE_TIME duration = 0;
  if (types->Next(1, &pmt, nullptr) == S_OK && pmt) {
    if (pmt->formattype == FORMAT_VideoInfo && pmt->pbFormat && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
      duration = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->AvgTimePerFrame;
    else if (pmt->formattype == FORMAT_MPEG2Video && pmt->pbFormat && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2))
      duration = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->AvgTimePerFrame;
    DeleteMediaType(pmt);
  }
  return duration;
}

HRESULT HandOver(IBaseFilter* pSource, const CaptureJob& job, std::string* pWhy) {
  Ref<IXMLDOMElement> pipe, label;
  HRESULT hr = ParseJobElement(PipeDocument(job), &pipe);
  if (SUCCEEDED(hr)) hr = ParseJobElement(LabelDocument(job), &label);
  if (FAILED(hr)) {
    *pWhy = "the job documents cannot be made: " + HrText(hr);
    return hr;
  }
  Ref<IPluginPipe> pipePlugin = Query<IPluginPipe>(pSource, IID_IPluginPipe);
  Ref<IPluginLabel> labelPlugin = Query<IPluginLabel>(pSource, IID_IPluginLabel);
  if (!pipePlugin || !labelPlugin) {
    *pWhy = "the source takes no pipe or label element";
    return E_NOINTERFACE;
  }
  // The capture starts with the pipe and waits for its label.
  hr = pipePlugin->SetPipe(pipe.get());
  if (FAILED(hr)) {
    *pWhy = CJobRunner::ErrorText(pSource, hr);
    return hr;
  }
  hr = labelPlugin->SetLabel(label.get());
  if (FAILED(hr)) *pWhy = "the marks " + job.markIn + " " + job.markOut + " are refused: " + HrText(hr);
  return hr;
}

}  // namespace

JobSource CaptureJobSource(const CaptureJob& job) {
  JobSource source;
  source.name = job.remote;
  source.live = true;
  source.make = [job](CJobRunner& runner, std::string* pWhat, std::string* pWhy) -> Ref<IBaseFilter> {
    Ref<IBaseFilter> filter = runner.AddFilter(CLSID_WiresourceFilter, "Wiresource", pWhy);
    if (!filter) {
      *pWhat = "the source";
      return nullptr;
    }
    if (FAILED(HandOver(filter.get(), job, pWhy))) {
      *pWhat = job.remote;
      return nullptr;
    }
    return filter;
  };
  // A signal fails the capture on the road a device's error takes, so that the movie keeps what arrived.
  source.interrupt = [](IBaseFilter* pSource, int signal) {
    void* pFilter = nullptr;
    if (!pSource || FAILED(pSource->QueryInterface(IID_Wiresource, &pFilter)) || !pFilter) return;
    auto* pWiresource = static_cast<CWiresource*>(pFilter);
    const std::string text = std::string("the capture was interrupted by ") + SignalName(signal);
    pWiresource->Interrupt(win32::Utf8ToWide(text).c_str());
    pWiresource->Release();
  };
  source.expectedFrames = [](IBaseFilter* pSource) -> long {
    const REFERENCE_TIME frame = VideoFrameDuration(pSource);
    LONGLONG length = 0;
    if (Ref<IMediaSeeking> seeking = Query<IMediaSeeking>(pSource, IID_IMediaSeeking)) seeking->GetDuration(&length);
    if (length <= 0) length = kDefaultCaptureLength;
    return frame > 0 ? static_cast<long>(length / frame) : 0;
  };
  return source;
}

bool LooksLikeTimecode(const std::string& text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != ':' && c != ';' && c != '.') return false;
  return text.find(':') != std::string::npos;
}

}  // namespace engine

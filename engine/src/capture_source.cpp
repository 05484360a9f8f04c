#include "capture_source.h"

#include "disk_failure.h"

#include <PluginInterfaces.h>
#include <Wiresource.h>

#include <CaptureMarks.h>
#include <TimecodeConverter.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace engine {
namespace {

constexpr char kWiresourceUuid[] = "06A9CABC-4545-4305-8BDB-E87203C33A5F";
constexpr char kLabelUuid[] = "C9E5D677-FE31-419F-A831-F673E4346318";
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

// The filter's own class, held (Release it); null for another filter.
CWiresource* AsWiresource(IBaseFilter* pSource) {
  void* pFilter = nullptr;
  if (!pSource || FAILED(pSource->QueryInterface(IID_Wiresource, &pFilter))) return nullptr;
  return static_cast<CWiresource*>(pFilter);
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
    // Set before the hand-over starts the capture: a spool that fails names its file and cause as every
    // command's disk failures do.
    if (CWiresource* pWiresource = AsWiresource(filter.get())) {
      pWiresource->SetDiskFailureWording(&DiskFailureWords);
      pWiresource->Release();
    }
    if (FAILED(HandOver(filter.get(), job, pWhy))) {
      *pWhat = job.remote;
      return nullptr;
    }
    return filter;
  };
  // A signal, or an output that cannot be written, fails the capture on the road a device's error takes, so that
  // what arrived is kept.
  source.abandon = [](IBaseFilter* pSource, const std::string& why) {
    CWiresource* pWiresource = AsWiresource(pSource);
    if (!pWiresource) return;
    pWiresource->Interrupt(win32::Utf8ToWide(why).c_str());
    pWiresource->Release();
  };
  source.waitingFor = [](IBaseFilter* pSource) -> std::string {
    CWiresource* pWiresource = AsWiresource(pSource);
    if (!pWiresource) return {};
    const bool waiting = pWiresource->WaitingForTurn();
    pWiresource->Release();
    return waiting ? kWaitingForTurn : "";
  };
  source.interrupt = [abandon = source.abandon](IBaseFilter* pSource, int signal) {
    abandon(pSource, std::string("the capture was interrupted by ") + SignalName(signal));
  };
  source.endWarning = [job](IBaseFilter* pSource) -> std::string {
    CWiresource* pWiresource = AsWiresource(pSource);
    if (!pWiresource) return {};
    const DWORD last = pWiresource->LastTimecode();
    pWiresource->Release();
    const REFERENCE_TIME frame = VideoFrameDuration(pSource);
    return MarkOutNotReachedWarning(job.markIn, job.markOut, last, frame > 0 ? 1e7 / static_cast<double>(frame) : 0);
  };
  // The marks' frames at the device's rate; without marks the device sends at most ten seconds, fewer of a
  // shorter clip, so the total is not known.
  source.expectedFrames = [](IBaseFilter* pSource) -> long {
    const REFERENCE_TIME frame = VideoFrameDuration(pSource);
    LONGLONG length = 0;
    if (Ref<IMediaSeeking> seeking = Query<IMediaSeeking>(pSource, IID_IMediaSeeking)) seeking->GetDuration(&length);
    // The duration is the frame count times the frame duration (truncated): rounding gives the count back.
    return frame > 0 && length > 0 ? static_cast<long>((length + frame / 2) / frame) : 0;
  };
  return source;
}

namespace {

// Why text is not a mark ("" when it is one).
std::string MarkShapeProblem(const std::string& text) {
  // Four fields of one or two digits, or three whose last is seconds with a fraction.
  unsigned fields[4] = {};
  size_t count = 0, digits = 0;
  bool fraction = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (fraction) {
        digits = 1;
        continue;
      }
      if (++digits > 2 || count >= 4) return "not a timecode HH:MM:SS:FF";
      fields[count] = fields[count] * 10 + unsigned(c - '0');
    } else if ((c == ':' || (c == ';' && count == 2) || (c == '.' && count == 2)) && digits > 0 && !fraction) {
      fraction = c == '.';
      digits = 0;
      if (!fraction) ++count;
    } else {
      return "not a timecode HH:MM:SS:FF";
    }
  }
  if (digits == 0 || (fraction ? count != 2 : count != 3)) return "not a timecode HH:MM:SS:FF";
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59 || (!fraction && fields[3] > 29))
    return "out of range, 00:00:00:00 to 23:59:59:29";
  return {};
}

}  // namespace

std::string CaptureMarksProblem(const std::string& markIn, const std::string& markOut) {
  if (markIn.empty() && markOut.empty()) return {};
  if (markIn.empty() || markOut.empty()) return "--markin and --markout go together";
  for (const auto& [name, text] : {std::pair{"--markin", &markIn}, std::pair{"--markout", &markOut}}) {
    if (const std::string problem = MarkShapeProblem(*text); !problem.empty())
      return std::string(name) + " \"" + *text + "\": " + problem;
  }
  // The device counts the marks at its own rate, which is known only once it is asked. Marks are compared as the
  // times their labels name (the frames at the mark's own rate, 30 a second for drop-frame), so that two of
  // different forms compare too.
  const auto labelSeconds = [](const TimecodeRecord& mark) {
    return (mark.hours * 60.0 + mark.minutes) * 60.0 + mark.seconds + double(mark.frames) / mark.nominalRate;
  };
  const std::u16string in = win32::Utf8ToWide(markIn), out = win32::Utf8ToWide(markOut);
  for (const double rate : {25.0, 29.97}) {
    TimecodeRecord first, last;
    if (FAILED(TimecodeConverter::Convert(&first, TimecodeInputText, rate, 0, in.c_str())) ||
        FAILED(TimecodeConverter::Convert(&last, TimecodeInputText, rate, 0, out.c_str())))
      return "the marks " + markIn + " and " + markOut + " are no timecodes";
    if (labelSeconds(first) >= labelSeconds(last))
      return "the mark-in " + markIn + " is not before the mark-out " + markOut;
  }
  return {};
}

std::string MarkOutNotReachedWarning(const std::string& markIn, const std::string& markOut, uint32_t lastTimecode,
                                     double frameRate) {
  if (markIn.empty() || markOut.empty() || lastTimecode == 0 || frameRate <= 0) return {};
  const unsigned hours = lastTimecode >> 24, minutes = lastTimecode >> 16 & 0xFF, seconds = lastTimecode >> 8 & 0xFF,
                 frames = lastTimecode & 0x7F;
  const bool dropFrame = (lastTimecode & 0x80) != 0;
  char last[16];
  std::snprintf(last, sizeof last, "%02u:%02u:%02u%c%02u", hours, minutes, seconds, dropFrame ? ';' : ':', frames);
  // The device's rate is 25 or 29.97 frames per second: the marks are counted at the one it runs.
  const double rate = frameRate < 27 ? 25.0 : 29.97;
  TimecodeRecord lastRecord, end;
  if (FAILED(CCaptureMark::Text(win32::Utf8ToWide(last)).Convert(rate, &lastRecord)) ||
      FAILED(CCaptureMark::Text(win32::Utf8ToWide(markOut)).Convert(rate, &end)))
    return {};
  // The mark-out is the first frame not asked for: a stream that reached it ends with the frame before it.
  if (CaptureFrameCount(lastRecord, end) <= 1) return {};
  return "the stream ended before the mark-out " + markOut + "; the last timecode received was " + last;
}

}  // namespace engine

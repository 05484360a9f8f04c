// What a live capture needs of the source filter that owns it: the job's label, the filter's wishes, the
// reports of failures and the filter's side of an aborted capture.
#pragma once

#include "CaptureMarks.h"

#include <windows.h>

#include <string>

// The job label's values the capture reads.
struct CordavexLabel {
  // Counted at the device's frame rate once it is known (CordavexFrameRate).
  CCaptureMark markIn = CCaptureMark::None();
  CCaptureMark markOut = CCaptureMark::Text(u"00:00:10:00");
  double preroll = 2.0;   // seconds
  double offset = 0.0;
  bool abort = false;        // a gap in the frame numbers aborts the capture
  bool anamorphic = false;
};

// Called from the session's and the tracks' threads for as long as they run; the filter guards what it
// hands out, and a video track it aborts on a report stays valid until it is taken away from the filter.
class ICordavexCaptureOwner {
 public:
  // The label's values now.
  virtual CordavexLabel GetLabel() = 0;
  // Set at the end of every label the filter is given; never reset.
  virtual HANDLE LabelEvent() = 0;
  virtual bool WantsVideo() = 0;
  virtual bool WantsAudio() = 0;
  // Audio travels in the video stream: it is always there to be had.
  virtual void SetAudioWanted() = 0;
  // The file the job wants the spooled stream kept in; empty for a temporary spool file.
  virtual std::string OriginalPath() = 0;

  // A failure of the capture: the filter keeps the first text, aborts the video read-back and tells the
  // graph (EC_ERRORABORT with the code).
  virtual HRESULT ReportError(LPCWSTR text, HRESULT hr) = 0;
  // The filter counts as failed from now on (no more pacing between its pins).
  virtual void MarkFailed() = 0;
  // EC_ERRORABORT with the code, without a text.
  virtual void NotifyErrorAbort(HRESULT hr) = 0;
  // The text of a failure to write file (the spool), hr the cause (HRESULT_FROM_WIN32 of the write's error).
  virtual std::u16string DiskFailureText(const std::string& file, HRESULT hr) = 0;
  // An aborted capture ends the Blank pin's feed and lets the audio pin run free.
  virtual void EndBlankFeed() = 0;
  virtual void ReleasePacingHold() = 0;

 protected:
  ~ICordavexCaptureOwner() = default;
};

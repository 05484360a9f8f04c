// The capture job a Transport object holds: what SetFile read from the job document, the automation flags
// that StartStream and StopStream set, and the stored failure that IsFileStarted and Error report. The
// session, receive and writer threads read it and write the started flag and the failure while they run.
#pragma once

#include "CaptureMarks.h"

#include <oleauto.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

class CCaptureJob {
 public:
  CCaptureJob() = default;
  ~CCaptureJob();
  CCaptureJob(const CCaptureJob&) = delete;
  CCaptureJob& operator=(const CCaptureJob&) = delete;

  // Reads the job document: the first "file" element's "path" and the children of the first "label"
  // element, later ones overriding earlier ones. A document that does not parse changes nothing.
  void SetFile(BSTR bstrXML);

  // The marks at the device's frame rate (CordavexFrameRate): mark-in hours kNoMarkIn when there is no
  // mark-in. A job without marks, or with a text that does not convert, has every field 0; an automation job
  // has no mark-in and mark-out hours 8.
  void Marks(double frameRate, TimecodeRecord* pMarkIn, TimecodeRecord* pMarkOut) const;
  // The failure of a capture that got no frame, naming the job's marks when it has some (an automation job's
  // are not used).
  std::u16string NoFramesText() const;

  const std::string& RemotePath() const { return m_remotePath; }
  bool HasRemotePath() const { return m_hasRemotePath; }
  double Offset() const { return m_offset; }
  double Preroll() const { return m_preroll; }
  bool Anamorphic() const { return m_anamorphic; }
  bool Automation() const { return m_automation; }

  const std::string& LocalPath() const { return m_localPath; }
  void SetLocalPath(std::string path) { m_localPath = std::move(path); }

  // The gate of an automation capture.
  void StartStream() { m_started.store(1); }
  void StopStream() { m_stopped.store(1); }
  bool Started() const { return m_started.load() != 0; }
  void ClearStarted() { m_started.store(0); }
  bool Stopped() const { return m_stopped.load() != 0; }

  // The last failure: its code and text replace the previous ones. Error copies the text under the same lock.
  void ReportFailure(HRESULT hr, std::u16string_view text);
  void SetStoredResult(HRESULT hr) { m_storedResult.store(hr); }
  HRESULT StoredResult() const { return m_storedResult.load(); }
  // A new BSTR with the error text, empty when there is none.
  BSTR ErrorText() const;

 private:
  void ReadLabelChild(const std::u16string& name, const VARIANT& value);

  std::string m_remotePath;
  bool m_hasRemotePath = false;
  double m_offset = 0.0;
  double m_preroll = 3.0;
  bool m_anamorphic = false;
  bool m_automation = false;
  CCaptureMark m_markIn;
  CCaptureMark m_markOut;
  std::string m_localPath;
  std::atomic<BYTE> m_started{0};
  std::atomic<BYTE> m_stopped{0};
  std::atomic<HRESULT> m_storedResult{S_OK};
  mutable std::mutex m_errorLock;
  BSTR m_errorText = nullptr;
};

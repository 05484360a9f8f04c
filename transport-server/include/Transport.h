// Transport, the COM class through which the engine records one capture into a file: SetFile takes the job,
// Transport starts the capture and returns at once, IsFileStarted and Error report progress and failure,
// StartStream and StopStream open and close the gate of an automation capture, Terminate ends the server.
#pragma once

#include "CaptureJob.h"
#include "ITransport.h"

#include "com/dispatch.h"
#include "com/object.h"

#include <memory>

class CCordavexSession;
class CCordavexVideoTrack;

extern const com::DispatchMember kTransportMembers[8];

class CTransport : public com::CObjectRoot<CTransport, com::CDispatchImpl<ITransport, kTransportMembers>> {
 public:
  CTransport();
  static std::span<const com::InterfaceEntry> InterfaceTable();

  STDMETHODIMP SetFile(BSTR bstrXML) override;
  STDMETHODIMP Transport(BSTR bstrLocal) override;
  STDMETHODIMP get_Error(BSTR* pVal) override;
  STDMETHODIMP Terminate() override;
  STDMETHODIMP StartStream() override;
  STDMETHODIMP StopStream() override;
  STDMETHODIMP NeedsAutomation(LONG* pVal) override;
  STDMETHODIMP IsFileStarted(LONG* pVal) override;

  const CCaptureJob& Job() const { return m_job; }

 private:
  // Stops the capture and joins its threads before the job they read goes.
  ~CTransport() override;

  CCaptureJob m_job;
  std::unique_ptr<CCordavexSession> m_session;
  std::unique_ptr<CCordavexVideoTrack> m_track;
};

#include "Transport.h"

#include "CaptureLimits.h"
#include "CordavexSession.h"
#include "CordavexVideoTrack.h"
#include "QueueWaitEvent.h"

#include "com/server.h"

const com::DispatchMember kTransportMembers[8] = {
    com::DispMethod<&ITransport::SetFile>(u"SetFile", 1),
    com::DispMethod<&ITransport::Transport>(u"Transport", 2),
    com::DispPropertyGet<&ITransport::get_Error>(u"Error", 3),
    com::DispMethod<&ITransport::Terminate>(u"Terminate", 4),
    com::DispMethod<&ITransport::StartStream>(u"StartStream", 5),
    com::DispMethod<&ITransport::StopStream>(u"StopStream", 6),
    com::DispMethod<&ITransport::NeedsAutomation>(u"NeedsAutomation", 7),
    com::DispMethod<&ITransport::IsFileStarted>(u"IsFileStarted", 8),
};

CTransport::CTransport() = default;

CTransport::~CTransport() {
  if (m_session) m_session->Shutdown();
  m_track.reset();
  if (m_session) {
    m_session.reset();
    // A client that died holding its queue event (killed) leaves it with no one to remove it, as the session let
    // go of it long before: opening it by its name takes away one that nobody holds any more, and leaves alone the
    // one of a client that still runs.
    if (const HANDLE left = OpenEventA(SYNCHRONIZE, FALSE, QueueWaitEventName(m_job.LocalPath()).c_str()))
      CloseHandle(left);
  }
}

std::span<const com::InterfaceEntry> CTransport::InterfaceTable() {
  static const com::InterfaceEntry table[] = {
      COM_INTERFACE_ENTRY(CTransport, ITransport),
      COM_INTERFACE_ENTRY_IID(IID_IDispatch, CTransport, ITransport),
  };
  return table;
}

STDMETHODIMP CTransport::SetFile(BSTR bstrXML) {
  if (!m_session) m_job.SetFile(bstrXML);
  return S_OK;
}

STDMETHODIMP CTransport::Transport(BSTR bstrLocal) {
  if (m_session) return E_UNEXPECTED;   // one capture per object
  m_job.SetStoredResult(S_OK);
  m_job.SetLocalPath(win32::WideToUtf8(bstrLocal));
  m_session = std::make_unique<CCordavexSession>(&m_job);
  m_session->SetQueueWaitEvent(
      OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, QueueWaitEventName(m_job.LocalPath()).c_str()));
  m_track = std::make_unique<CCordavexVideoTrack>(GetCaptureLimits().slotSize);
  m_track->Init(m_session.get());
  // What the session thread finds out comes later, through IsFileStarted and Error.
  const HRESULT result = m_job.StoredResult();
  m_session->Start(m_job.HasRemotePath() ? &m_job.RemotePath() : nullptr);
  return result;
}

STDMETHODIMP CTransport::get_Error(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_job.ErrorText();
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CTransport::Terminate() {
  com::ServerForceShutdown();
  return S_OK;
}

STDMETHODIMP CTransport::StartStream() {
  m_job.StartStream();
  return S_OK;
}

STDMETHODIMP CTransport::StopStream() {
  m_job.StopStream();
  return S_OK;
}

STDMETHODIMP CTransport::NeedsAutomation(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_job.Automation() ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CTransport::IsFileStarted(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_session && WaitForSingleObject(m_session->DoneEvent(), 0) == WAIT_OBJECT_0 ? 1 : 0;
  return m_job.StoredResult();
}

/*
 * Base for the capture tracks. It owns manual-reset events for a stop request, receive completion,
 * writer completion, abort and abort acknowledgement, plus a semaphore counting frames ready to
 * read. It also holds a ring of slots of the given size. Stop raises the stop request and waits a
 * bounded time for the receive side to signal completion.
 */
#include "CordavexTrack.h"

CCordavexTrack::CCordavexTrack(DWORD index, DWORD slotSize)
    : m_index(index),
      m_stopRequest(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_receiveDone(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
      m_writerDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_abort(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_abortAcknowledged(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_framesAvailable(CreateSemaphoreA(nullptr, 0, 0x800000, nullptr)),
      m_ring(slotSize),
      m_limits(CaptureDefaultLimits()) {}

CCordavexTrack::~CCordavexTrack() {
  for (HANDLE h : {m_stopRequest, m_receiveDone, m_writerDone, m_abort, m_abortAcknowledged, m_framesAvailable}) {
    // A handle whose creation failed is null and is skipped.
    if (h) CloseHandle(h);
  }
}

HRESULT CCordavexTrack::Init(CCordavexSession*) { return S_OK; }

HRESULT CCordavexTrack::Stop() {
  SetEvent(m_stopRequest);
  // m_receiveDone starts signalled, so a track whose receive side never began stops at once.
  return WaitForSingleObject(m_receiveDone, m_limits.trackStopWaitMs) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
}

#include "CordavexAudioTrack.h"

#include "CordavexSession.h"

#include <algorithm>
#include <cstring>

CCordavexAudioTrack::CCordavexAudioTrack(DWORD index) : CCordavexTrack(index, AUDIO_SLOT_SIZE) {}

CCordavexAudioTrack::~CCordavexAudioTrack() {
  if (m_pSession) m_pSession->SetAudioTrack(nullptr);
  SetEvent(m_stopRequest);
}

HRESULT CCordavexAudioTrack::Init(CCordavexSession* pSession) {
  if (!pSession) return E_POINTER;
  m_pSession = pSession;
  m_frameDuration = pSession->IsPal() ? kPalFrameDuration : kNtscFrameDuration;
  ResetEvent(m_receiveDone);
  pSession->SetAudioTrack(this);
  return S_OK;
}

void CCordavexAudioTrack::Write(const BYTE* data, DWORD length) {
  std::lock_guard<std::mutex> hold(m_writeLock);
  // A length of 0 would be the ring's flush: an empty audio frame carries nothing.
  if (m_ended || length == 0) return;
  m_ring.Write(data, length);
  ReleaseSemaphore(m_framesAvailable, 1, nullptr);
}

void CCordavexAudioTrack::End() {
  std::lock_guard<std::mutex> hold(m_writeLock);
  if (m_ended) return;
  m_ended = true;
  // A ring without room for the flush ends without its partial block: the reader takes the full slots and
  // then sees receive-done.
  m_ring.Write(nullptr, 0);
  ReleaseSemaphore(m_framesAvailable, 1, nullptr);
  SetEvent(m_receiveDone);
}

int CCordavexAudioTrack::GetNextMediaSample(BYTE* pBuffer, DWORD cbBuffer, DWORD* pSize, LONGLONG* pSamples,
                                            HANDLE hWake) {
  if (!pSize || !pSamples) return 1;
  *pSize = 0;
  *pSamples = m_sampleBase;
  const HANDLE frames[] = {m_framesAvailable, m_receiveDone, hWake};
  if (WaitForMultipleObjects(hWake ? 3 : 2, frames, FALSE, INFINITE) != WAIT_OBJECT_0) return 1;
  const HANDLE slots[] = {m_ring.FilledSlots(), m_receiveDone, hWake};
  const CBufferRing::Slot* slot = nullptr;
  // The flush's slot holds what came after the last full block; when nothing did, the end marker follows.
  do {
    const DWORD woke = WaitForMultipleObjects(hWake ? 3 : 2, slots, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) {
      if (woke == WAIT_OBJECT_0 + 2) ReleaseSemaphore(m_framesAvailable, 1, nullptr);   // still to be read
      return 1;
    }
    slot = &m_ring.Take();
    if (slot->length == 0) return 1;
  } while (slot->used == 0);
  // The last block ends at the last sample that arrived: the ring's padding is not audio.
  const DWORD size = pBuffer ? std::min(slot->used, cbBuffer) : 0;
  if (size) std::memcpy(pBuffer, slot->buffer, size);
  *pSize = size;
  *pSamples = size / (kChannels * 2) + m_sampleBase;
  return 0;
}

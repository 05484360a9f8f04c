#include "FrameMetadataQueue.h"

#include <utility>

namespace {

// WAIT_OBJECT_0 when the semaphore came first.
DWORD WaitWithWake(HANDLE hSemaphore, HANDLE hWake, DWORD timeoutMs) {
  if (!hWake) return WaitForSingleObject(hSemaphore, timeoutMs);
  const HANDLE handles[2] = {hWake, hSemaphore};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0 + 1) return WAIT_OBJECT_0;
  if (result == WAIT_OBJECT_0) return WAIT_ABANDONED;
  return result;
}

}  // namespace

std::unique_ptr<FrameMetadataItem> FrameMetadataItem::FromTimecode(DWORD word) {
  auto item = std::make_unique<FrameMetadataItem>();
  TimecodeRecord& tc = item->record.timecode;
  tc.dropFrame = (word >> 7) & 1;
  tc.hours = (word >> 24) & 0xFF;
  tc.minutes = (word >> 16) & 0xFF;
  tc.seconds = (word >> 8) & 0xFF;
  tc.frames = word & 0x7F;
  tc.frameCount = word;
  return item;
}

CFrameMetadataQueue::CFrameMetadataQueue(DWORD roomWaitMs)
    : m_roomWaitMs(roomWaitMs),
      m_hFree(CreateSemaphoreA(nullptr, kInitialSlots, 0x7FFFFFFF, nullptr)),
      m_hFilled(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr)) {
  InitializeCriticalSection(&m_lock);
}

CFrameMetadataQueue::~CFrameMetadataQueue() {
  DeleteCriticalSection(&m_lock);
  if (m_hFree) CloseHandle(m_hFree);
  if (m_hFilled) CloseHandle(m_hFilled);
}

bool CFrameMetadataQueue::Push(std::unique_ptr<FrameMetadataItem> item, HANDLE hWake) {
  const DWORD waited = WaitWithWake(m_hFree, hWake, m_roomWaitMs);
  if (waited == WAIT_ABANDONED) return false;
  EnterCriticalSection(&m_lock);
  if (waited != WAIT_OBJECT_0) {
    // One of the new slots is this push's.
    m_capacity += kGrowth;
    ReleaseSemaphore(m_hFree, kGrowth - 1, nullptr);
  }
  m_items.push_back(std::move(item));
  LeaveCriticalSection(&m_lock);
  ReleaseSemaphore(m_hFilled, 1, nullptr);
  return true;
}

bool CFrameMetadataQueue::Take(std::unique_ptr<FrameMetadataItem>* pItem, HANDLE hWake) {
  if (WaitWithWake(m_hFilled, hWake, INFINITE) != WAIT_OBJECT_0) return false;
  EnterCriticalSection(&m_lock);
  *pItem = std::move(m_items.front());
  m_items.pop_front();
  LeaveCriticalSection(&m_lock);
  ReleaseSemaphore(m_hFree, 1, nullptr);
  return true;
}

DWORD CFrameMetadataQueue::Capacity() {
  EnterCriticalSection(&m_lock);
  const DWORD capacity = m_capacity;
  LeaveCriticalSection(&m_lock);
  return capacity;
}

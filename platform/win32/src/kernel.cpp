// Handles, waits, events and semaphores.
#include "win32/kernel_object.h"
#include <win32/immortal.h>

#include "named_object.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <unordered_set>

#include <pthread.h>

namespace win32 {

// A waiting thread's wake-up point. WaitForMultipleObjects puts one in the waiter list of each
// object it waits on, and notifiers signal it while holding WaitLock.
struct CWaiter {
  CSpinningCondition cv;
};

// Prefers an adaptive mutex, which glibc spins on briefly before sleeping. If the attribute cannot
// be set up or that init fails, it falls back to a default mutex. adaptive only records that the
// attribute object was initialised, so the attribute is destroyed on each path that created it.
CSpinningMutex::CSpinningMutex() {
  pthread_mutexattr_t attributes;
  const bool adaptive = pthread_mutexattr_init(&attributes) == 0;
  if (adaptive && pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0 &&
      pthread_mutex_init(&m_mutex, &attributes) == 0) {
    pthread_mutexattr_destroy(&attributes);
    return;
  }
  if (adaptive) pthread_mutexattr_destroy(&attributes);
  pthread_mutex_init(&m_mutex, nullptr);
}

CSpinningCondition::CSpinningCondition() {
  // The steady clock is the monotonic one: a wait's deadline does not move with the wall clock.
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) == 0) {
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (pthread_cond_init(&m_cond, &attributes) == 0) {
      pthread_condattr_destroy(&attributes);
      return;
    }
    pthread_condattr_destroy(&attributes);
  }
  pthread_cond_init(&m_cond, nullptr);
}

// Converts the steady_clock time point into an absolute timespec for the monotonic condition
// clock. For example, 3.25 s since the clock epoch gives tv_sec 3 and tv_nsec 250000000. It
// returns on a signal, a timeout or a spurious wake alike, so callers re-check their state.
void CSpinningCondition::wait_until(std::unique_lock<CSpinningMutex>& lock,
                                    std::chrono::steady_clock::time_point until) {
  const auto since = until.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  pthread_cond_timedwait(&m_cond, lock.mutex()->native_handle(), &at);
}

// The process-wide locks are never destroyed: detached threads may wait at exit.
CSpinningMutex& WaitLock() {
  static CSpinningMutex* lock = win32::Immortal(new CSpinningMutex);
  return *lock;
}

// The caller must hold WaitLock, which also guards m_waiters. Every waiter wakes and re-checks
// under the lock, so an auto-reset event or a semaphore count of one is still taken by just one of
// them.
void NotifyWaitersLocked(CKernelObject* object) {
  for (CWaiter* w : object->m_waiters) w->cv.notify_all();
}

namespace {

CSpinningMutex& HandleLock() {
  static CSpinningMutex* lock = win32::Immortal(new CSpinningMutex);
  return *lock;
}
// A handle is the object's address; duplicates of one object keep a count per handle value.
std::unordered_multiset<CKernelObject*>& HandleCounts() {
  static auto* counts = win32::Immortal(new std::unordered_multiset<CKernelObject*>);
  return *counts;
}

}  // namespace

// Adds one count for the object's address and hands the caller's reference over to the new handle;
// no AddRef is taken here.
HANDLE RegisterHandle(CKernelObject* object) {
  std::lock_guard<CSpinningMutex> lock(HandleLock());
  HandleCounts().insert(object);
  return static_cast<HANDLE>(object);
}

// Resolves a handle to its object with one added reference, which the caller must release. Lookup
// and AddRef happen under HandleLock, so a concurrent CloseHandle cannot drop the last count in
// between. Null, INVALID_HANDLE_VALUE and values with no count left give null.
CKernelObject* ReferenceHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<CSpinningMutex> lock(HandleLock());
  auto* object = static_cast<CKernelObject*>(handle);
  if (HandleCounts().find(object) == HandleCounts().end()) return nullptr;
  object->AddRef();
  return object;
}

namespace {

// A process-local event. Manual-reset events stay signaled until Reset; auto-reset events are
// cleared by the wait that takes them.
class CEvent : public CEventBase {
 public:
  CEvent(bool manual, bool initial) : m_manual(manual), m_signaled(initial) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() override { return m_signaled; }
  void ConsumeLocked() override {
    if (!m_manual) m_signaled = false;
  }
  void Set() override {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    m_signaled = true;
    NotifyWaitersLocked(this);
  }
  // There is no notify, because no wait finishes on an event becoming unsignaled.
  void Reset() override {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    m_signaled = false;
  }
 private:
  bool m_manual;
  bool m_signaled;
};

class CSemaphore : public CKernelObject {
 public:
  CSemaphore(LONG initial, LONG maximum) : m_count(initial), m_max(maximum) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() override { return m_count > 0; }
  void ConsumeLocked() override { m_count--; }
  // Fails for n <= 0 or when n would push the count past m_max. For example, with max 5, count 3
  // and n 3, it fails since 3 > 5 - 3. The check subtracts rather than adds, so it cannot overflow
  // while 0 <= m_count <= m_max. *previous gets the count before the addition.
  bool Post(LONG n, LONG* previous) {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    if (n <= 0 || n > m_max - m_count) return false;
    if (previous) *previous = m_count;
    m_count += n;
    NotifyWaitersLocked(this);
    return true;
  }

 private:
  LONG m_count;
  LONG m_max;
};

// Unnamed objects only live in this process; names without a cross-process layer are kept per process.
std::map<std::string, CKernelObject*>& LocalNames() {
  // Entries hold no reference of their own. CloseHandle removes an object's names when its last
  // handle closes, so a later create of that name makes a new object.
  static auto* names = win32::Immortal(new std::map<std::string, CKernelObject*>);
  return *names;
}

}  // namespace

}  // namespace win32

using namespace win32;

// Drops one count for the handle value, and once none remain, removes the object's local names.
// OnClose and Release run after HandleLock is let go; the handle's own reference keeps the object
// valid for both calls.
BOOL CloseHandle(HANDLE hObject) {
  CKernelObject* object = nullptr;
  {
    std::lock_guard<CSpinningMutex> lock(HandleLock());
    object = static_cast<CKernelObject*>(hObject);
    // A null or INVALID_HANDLE_VALUE handle is never looked up and ends in ERROR_INVALID_HANDLE
    // like any unknown value.
    auto it = (hObject && hObject != INVALID_HANDLE_VALUE) ? HandleCounts().find(object) : HandleCounts().end();
    if (it == HandleCounts().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    HandleCounts().erase(it);
    // Another handle to the same object keeps its names alive, so they are removed only when no
    // count is left.
    if (HandleCounts().find(object) == HandleCounts().end()) {
      auto& names = LocalNames();
      for (auto n = names.begin(); n != names.end();) n = (n->second == object) ? names.erase(n) : std::next(n);
    }
  }
  object->OnClose();
  object->Release();
  return TRUE;
}

// Only the source handle, target pointer and options are used; the process handles, access and
// inherit flag are ignored. A failure after the source resolved releases the reference it took.
BOOL DuplicateHandle(HANDLE, HANDLE hSource, HANDLE, LPHANDLE lpTarget, DWORD, BOOL, DWORD dwOptions) {
  CKernelObject* object = ReferenceHandle(hSource);
  if (!object || !lpTarget) {
    if (object) object->Release();
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpTarget = RegisterHandle(object);   // keeps the reference taken above
  // The source is closed only after the target is registered, so the object never reaches zero
  // handles in between.
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSource);
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  CKernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  DWORD resolved = 0;
  bool polling = false;
  for (; resolved < nCount; resolved++) {
    objects[resolved] = ReferenceHandle(lpHandles[resolved]);
    // Stops at the first handle that is invalid or not waitable. For example, with three handles
    // and the second invalid, resolved is 1 and only objects[0] holds a reference to release.
    if (!objects[resolved] || !objects[resolved]->IsWaitable()) break;
    // A single object that needs polling makes the whole wait wake on a timer.
    polling = polling || objects[resolved]->NeedsPolling();
  }
  if (resolved < nCount) {
    if (objects[resolved]) objects[resolved]->Release();
    for (DWORD i = 0; i < resolved; i++) objects[i]->Release();
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }

  using Clock = std::chrono::steady_clock;
  const bool forever = dwMilliseconds == INFINITE;
  // For INFINITE the deadline is never read.
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : dwMilliseconds);
  constexpr auto kPollInterval = std::chrono::milliseconds(2);

  CWaiter waiter;
  DWORD result = WAIT_TIMEOUT;
  {
    std::unique_lock<CSpinningMutex> lock(WaitLock());
    // Registration happens under the same lock that Set and Post take, and before the first check.
    // A signal arriving between a check and the sleep therefore still wakes this waiter.
    for (DWORD i = 0; i < nCount; i++) objects[i]->m_waiters.push_back(&waiter);
    for (;;) {
      if (bWaitAll) {
        bool all = true;
        // Every object is checked before any is consumed, so a wait-all takes all of them in one
        // step or none.
        for (DWORD i = 0; i < nCount && all; i++) all = objects[i]->IsSignaledLocked();
        if (all) {
          for (DWORD i = 0; i < nCount; i++) objects[i]->ConsumeLocked();
          result = WAIT_OBJECT_0;
          break;
        }
        for (DWORD i = 0; i < nCount; i++) objects[i]->UnclaimLocked();
      } else {
        DWORD hit = nCount;
        // The lowest signaled index wins and only that object is consumed. For example, with
        // handles 0 and 2 signaled, the result is WAIT_OBJECT_0 + 0.
        for (DWORD i = 0; i < nCount && hit == nCount; i++)
          if (objects[i]->IsSignaledLocked()) hit = i;
        if (hit < nCount) {
          objects[hit]->ConsumeLocked();
          result = WAIT_OBJECT_0 + hit;
          break;
        }
      }
      // The deadline is checked after the objects, so a zero timeout still tests them once.
      if (!forever && Clock::now() >= deadline) break;
      if (polling) {
        // Polling wakes every 2 ms but never past the deadline. With a 5 ms timeout it wakes near
        // 2, 4 and 5 ms.
        auto until = Clock::now() + kPollInterval;
        if (!forever) until = std::min(until, deadline);
        waiter.cv.wait_until(lock, until);
      } else if (forever) {
        waiter.cv.wait(lock);
      } else {
        waiter.cv.wait_until(lock, deadline);
      }
    }
    for (DWORD i = 0; i < nCount; i++) {
      auto& list = objects[i]->m_waiters;
      // The waiter was pushed onto every list above, so find always hits.
      list.erase(std::find(list.begin(), list.end(), &waiter));
    }
  }
  // References are released only after WaitLock is let go.
  for (DWORD i = 0; i < nCount; i++) objects[i]->Release();
  return result;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

namespace {

// Named creation holds HandleLock from lookup to insert, so two threads creating one name get the
// same object. The second caller adds a reference and a count and gets ERROR_ALREADY_EXISTS.
// Otherwise the last error is ERROR_SUCCESS, so callers can tell the two cases apart.
template <class Make>
HANDLE CreateNamedOrLocal(const char* name, Make make) {
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(make());
  }
  std::lock_guard<CSpinningMutex> lock(HandleLock());
  auto& names = LocalNames();
  auto it = names.find(name);
  if (it != names.end()) {
    it->second->AddRef();
    HandleCounts().insert(it->second);
    SetLastError(ERROR_ALREADY_EXISTS);
    return static_cast<HANDLE>(it->second);
  }
  CKernelObject* object = make();
  names[name] = object;
  HandleCounts().insert(object);
  SetLastError(ERROR_SUCCESS);
  return static_cast<HANDLE>(object);
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  // Non-empty names go to the shared-memory events, so those events reach other processes.
  if (lpName && *lpName) return CreateSharedEvent(bManualReset, bInitialState, lpName);
  // An empty name makes an unnamed event.
  return CreateNamedOrLocal(nullptr, [&] { return new CEvent(bManualReset, bInitialState); });
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  if (!lpName) return CreateEventA(sa, bManualReset, bInitialState, nullptr);
  // The UTF-8 temporary lives to the end of the full expression, which covers the call.
  return CreateEventA(sa, bManualReset, bInitialState, WideToUtf8(lpName).c_str());
}

// Calls op on the event the handle resolves to; if it does not resolve to one, the call fails with
// ERROR_INVALID_HANDLE.
static BOOL WithEvent(HANDLE h, void (CEventBase::*op)()) {
  CObjectRef<CEventBase> event(ReferenceHandleAs<CEventBase>(h));
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  (event.get()->*op)();
  return TRUE;
}

BOOL SetEvent(HANDLE hEvent) { return WithEvent(hEvent, &CEventBase::Set); }
BOOL ResetEvent(HANDLE hEvent) { return WithEvent(hEvent, &CEventBase::Reset); }

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  // For example, initial 6 with maximum 5 is rejected, as is any maximum of 0.
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Semaphore names, unlike event names, are kept only in this process's LocalNames.
  return CreateNamedOrLocal(lpName, [&] { return new CSemaphore(lInitialCount, lMaximumCount); });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  if (!lpName) return CreateSemaphoreA(sa, lInitialCount, lMaximumCount, nullptr);
  return CreateSemaphoreA(sa, lInitialCount, lMaximumCount, WideToUtf8(lpName).c_str());
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  CObjectRef<CSemaphore> sem(ReferenceHandleAs<CSemaphore>(hSemaphore));
  if (!sem) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!sem->Post(lReleaseCount, lpPreviousCount)) {
    // Post fails either for a non-positive count or for one that would pass the maximum; the error
    // code tells the two apart.
    SetLastError(lReleaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

// The object model behind HANDLE, for layers that add kernel objects of their own (files, mappings, named
// events shared between processes).
#pragma once

#include "win32/winbase.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace win32 {

struct CWaiter;

class CKernelObject {
 public:
  CKernelObject() = default;
  CKernelObject(const CKernelObject&) = delete;
  CKernelObject& operator=(const CKernelObject&) = delete;
  virtual ~CKernelObject() = default;

  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Waitable objects answer these with WaitLock() held.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignaledLocked() { return false; }
  // Takes the signal a successful wait consumes (auto-reset event, semaphore count).
  virtual void ConsumeLocked() {}
  // Objects whose state other processes share take a signal already in IsSignaledLocked, so that no other
  // process takes it too; a wait for all that does not consume it gives it back here.
  virtual void UnclaimLocked() {}
  // Objects whose state lives outside this process cannot notify our waiters; waits that include them
  // re-check them every few milliseconds.
  virtual bool NeedsPolling() const { return false; }
  // Called by CloseHandle before the handle's reference is dropped.
  virtual void OnClose() {}

  // Waiters registered on this object; guarded by WaitLock().
  std::vector<CWaiter*> m_waiters;

 private:
  std::atomic<long> m_refs{1};
};

// Events, local to the process or shared with others.
class CEventBase : public CKernelObject {
 public:
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

// A pthread mutex of the adaptive kind, which spins a little before it sleeps: the process-wide locks of this
// layer are taken by every wait, event and semaphore call and held only for a few instructions, and sleeping
// costs two context switches per hand-off between threads that pass each other frames. Lockable, for the
// standard lock holders.
class CSpinningMutex {
 public:
  CSpinningMutex();
  ~CSpinningMutex() { pthread_mutex_destroy(&m_mutex); }
  CSpinningMutex(const CSpinningMutex&) = delete;
  CSpinningMutex& operator=(const CSpinningMutex&) = delete;

  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
  pthread_mutex_t* native_handle() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};

// A condition waited on under a CSpinningMutex, timed by the steady clock.
class CSpinningCondition {
 public:
  CSpinningCondition();
  ~CSpinningCondition() { pthread_cond_destroy(&m_cond); }
  CSpinningCondition(const CSpinningCondition&) = delete;
  CSpinningCondition& operator=(const CSpinningCondition&) = delete;

  void notify_all() { pthread_cond_broadcast(&m_cond); }
  void wait(std::unique_lock<CSpinningMutex>& lock) { pthread_cond_wait(&m_cond, lock.mutex()->native_handle()); }
  template <class Predicate>
  void wait(std::unique_lock<CSpinningMutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  void wait_until(std::unique_lock<CSpinningMutex>& lock, std::chrono::steady_clock::time_point until);

 private:
  pthread_cond_t m_cond;
};

// One lock guards the state of every waitable object in the process, so that a wait for all of several
// objects sees and consumes their signals at once.
CSpinningMutex& WaitLock();
// Wakes every wait registered on the object; call with WaitLock() held after its state changed.
void NotifyWaitersLocked(CKernelObject* object);

// A new handle owning one reference to the object.
HANDLE RegisterHandle(CKernelObject* object);
// The object behind a handle with one more reference (Release it), or null for an invalid handle.
CKernelObject* ReferenceHandle(HANDLE handle);

template <class T>
T* ReferenceHandleAs(HANDLE handle) {
  CKernelObject* object = ReferenceHandle(handle);
  if (!object) return nullptr;
  if (T* typed = dynamic_cast<T*>(object)) return typed;
  object->Release();
  return nullptr;
}

// Holds a reference for a scope.
template <class T>
class CObjectRef {
 public:
  explicit CObjectRef(T* p = nullptr) : m_p(p) {}
  CObjectRef(const CObjectRef&) = delete;
  CObjectRef& operator=(const CObjectRef&) = delete;
  ~CObjectRef() {
    if (m_p) m_p->Release();
  }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p;
};

}  // namespace win32

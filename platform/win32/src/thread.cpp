// Threads, priorities, critical sections, time and the per-thread last error.
#include "win32/immortal.h"
#include "win32/kernel_object.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win32 {
namespace {

thread_local DWORD t_lastError = 0;

// Asked on every critical-section entry: kept per thread, since each ask is a system call. A forked child's
// one thread asks again.
thread_local DWORD t_threadId = 0;

DWORD KernelThreadId() {
  if (t_threadId == 0) {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; }); });
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  }
  return t_threadId;
}

// Linux has no thread priorities for normal scheduling; the nice value of the thread stands in.
int NiceForPriority(int priority) {
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
  switch (priority) {
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    default: return 0;
  }
}

bool ValidPriority(int p) {
  return (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST) || p == THREAD_PRIORITY_IDLE ||
         p == THREAD_PRIORITY_TIME_CRITICAL;
}

class CThread : public CKernelObject {
 public:
  CThread(LPTHREAD_START_ROUTINE start, LPVOID param, bool suspended)
      : m_start(start), m_param(param), m_suspended(suspended) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() override { return m_finished; }

  bool Launch();

  void Resume() {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    m_suspended = false;
    m_startedCv.notify_all();
  }

  DWORD Tid() const { return m_tid; }
  bool Finished() {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    return m_finished;
  }
  DWORD ExitCode() {
    std::lock_guard<CSpinningMutex> lock(WaitLock());
    return m_finished ? m_exitCode : STILL_ACTIVE;
  }
  int m_priority = THREAD_PRIORITY_NORMAL;

 private:
  void Run() {
    {
      std::unique_lock<CSpinningMutex> lock(WaitLock());
      m_tid = KernelThreadId();
      m_startedCv.notify_all();
      m_startedCv.wait(lock, [this] { return !m_suspended; });
    }
    DWORD code = m_start(m_param);
    {
      std::lock_guard<CSpinningMutex> lock(WaitLock());
      m_exitCode = code;
      m_finished = true;
      NotifyWaitersLocked(this);
    }
    Release();
  }

  LPTHREAD_START_ROUTINE m_start;
  LPVOID m_param;
  bool m_suspended;
  DWORD m_tid = 0;
  bool m_finished = false;
  DWORD m_exitCode = STILL_ACTIVE;
  CSpinningCondition m_startedCv;
};

// The threads started and not yet joined, each with a reference on its object; never destroyed, so that a
// thread that starts another while the program exits still finds it.
struct CStartedThreads {
  std::mutex lock;
  std::vector<std::pair<std::thread, CThread*>> threads;
};
std::atomic<CStartedThreads*> g_startedThreads{nullptr};
CStartedThreads& StartedThreads() {
  static auto* started = g_startedThreads = Immortal(new CStartedThreads);
  return *started;
}

// Joins the threads whose routine has returned: each is on its way out and ends at once. With detachRunning, also
// lets go of those still running, which then end on their own.
void JoinEndedLocked(CStartedThreads& started, bool detachRunning = false) {
  auto& threads = started.threads;
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->second->Finished()) {
      it->first.join();
    } else if (detachRunning) {
      it->first.detach();
    } else {
      ++it;
      continue;
    }
    it->second->Release();
    it = threads.erase(it);
  }
}

// At exit (or when a module is unloaded, once it has no thread left) no thread is left unjoined: every thread
// ends joined or detached, as a thread library expects.
struct CExitJoin {
  ~CExitJoin() {
    // A module that never started a thread has no list, and making one now would leak it at unload.
    CStartedThreads* started = g_startedThreads;
    if (!started) return;
    std::lock_guard<std::mutex> guard(started->lock);
    JoinEndedLocked(*started, /*detachRunning=*/true);
  }
} g_exitJoin;

bool CThread::Launch() {
  AddRef();   // the running thread's own reference
  AddRef();   // the started list's, until the thread is joined
  CStartedThreads& started = StartedThreads();
  std::lock_guard<std::mutex> guard(started.lock);
  JoinEndedLocked(started);
  try {
    started.threads.emplace_back(std::thread([this] { Run(); }), this);
  } catch (...) {
    Release();
    Release();
    return false;
  }
  std::unique_lock<CSpinningMutex> lock(WaitLock());
  m_startedCv.wait(lock, [this] { return m_tid != 0; });
  return true;
}

// Priorities set through GetCurrentThread() on threads this layer did not create.
thread_local int t_foreignPriority = THREAD_PRIORITY_NORMAL;
DWORD g_priorityClass = NORMAL_PRIORITY_CLASS;

const HANDLE kCurrentProcess = (HANDLE)(LONG_PTR)-1;
const HANDLE kCurrentThread = (HANDLE)(LONG_PTR)-2;

bool SetNice(DWORD tid, int nice) {
  if (setpriority(PRIO_PROCESS, tid, nice) != 0) {
    SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

DWORD JoinEndedThreads() {
  CStartedThreads& started = StartedThreads();
  std::lock_guard<std::mutex> guard(started.lock);
  JoinEndedLocked(started);
  return static_cast<DWORD>(started.threads.size());
}

}  // namespace win32

using namespace win32;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* thread = new CThread(lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) != 0);
  if (!thread->Launch()) {
    thread->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId) *lpThreadId = thread->Tid();
  return RegisterHandle(thread);
}

DWORD ResumeThread(HANDLE hThread) {
  CObjectRef<CThread> thread(ReferenceHandleAs<CThread>(hThread));
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return (DWORD)-1;
  }
  thread->Resume();
  return 1;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  CObjectRef<CThread> thread(ReferenceHandleAs<CThread>(hThread));
  if (!thread || !lpExitCode) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  if (!ValidPriority(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hThread == kCurrentThread) {
    if (!SetNice(KernelThreadId(), NiceForPriority(nPriority))) return FALSE;
    t_foreignPriority = nPriority;
    return TRUE;
  }
  CObjectRef<CThread> thread(ReferenceHandleAs<CThread>(hThread));
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!thread->Finished() && !SetNice(thread->Tid(), NiceForPriority(nPriority))) return FALSE;
  thread->m_priority = nPriority;
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  if (hThread == kCurrentThread) return t_foreignPriority;
  CObjectRef<CThread> thread(ReferenceHandleAs<CThread>(hThread));
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return thread->m_priority;
}

HANDLE GetCurrentThread() { return kCurrentThread; }
DWORD GetCurrentThreadId() { return KernelThreadId(); }
DWORD GetThreadId(HANDLE hThread) {
  if (hThread == kCurrentThread) return KernelThreadId();
  CObjectRef<CThread> thread(ReferenceHandleAs<CThread>(hThread));
  return thread ? thread->Tid() : 0;
}
HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  int nice;
  switch (dwPriorityClass) {
    case IDLE_PRIORITY_CLASS: nice = 19; break;
    case BELOW_NORMAL_PRIORITY_CLASS: nice = 5; break;
    case NORMAL_PRIORITY_CLASS: nice = 0; break;
    case ABOVE_NORMAL_PRIORITY_CLASS: nice = -5; break;
    case HIGH_PRIORITY_CLASS: nice = -10; break;
    case REALTIME_PRIORITY_CLASS: nice = -20; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  if (hProcess != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Best effort: the process's nice value (the main thread's on Linux); unprivileged raises are refused.
  if (setpriority(PRIO_PROCESS, 0, nice) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  g_priorityClass = dwPriorityClass;
  return TRUE;
}

DWORD GetPriorityClass(HANDLE hProcess) {
  if (hProcess != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return g_priorityClass;
}

// Critical sections.
namespace {
struct CCritSecImpl {
  std::recursive_mutex mutex;
};
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->impl = new CCritSecImpl;
  cs->LockCount = -1;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<CCritSecImpl*>(cs->impl)->mutex.lock();
  cs->RecursionCount++;
  cs->OwningThread = (HANDLE)(ULONG_PTR)KernelThreadId();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!static_cast<CCritSecImpl*>(cs->impl)->mutex.try_lock()) return FALSE;
  cs->RecursionCount++;
  cs->OwningThread = (HANDLE)(ULONG_PTR)KernelThreadId();
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (--cs->RecursionCount == 0) cs->OwningThread = nullptr;
  static_cast<CCritSecImpl*>(cs->impl)->mutex.unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<CCritSecImpl*>(cs->impl);
  cs->impl = nullptr;
}

// Time.
void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

ULONGLONG GetTickCount64() {
  using namespace std::chrono;
  return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  using namespace std::chrono;
  lpPerformanceCount->QuadPart = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  lpFrequency->QuadPart = 1000000000LL;
  return TRUE;
}

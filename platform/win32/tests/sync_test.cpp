#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct WaitArgs {
  HANDLE handle;
  std::atomic<int>* woken;
  HANDLE done;   // released once per wake
};

DWORD WINAPI WaitOnce(LPVOID p) {
  auto* args = static_cast<WaitArgs*>(p);
  if (WaitForSingleObject(args->handle, 10000) == WAIT_OBJECT_0) {
    args->woken->fetch_add(1);
    ReleaseSemaphore(args->done, 1, nullptr);
  }
  return 0;
}

TEST(Events, AutoResetWakesExactlyOneWaiter) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateSemaphoreA(nullptr, 0, 3, nullptr);
  std::atomic<int> woken{0};
  WaitArgs args{ev, &woken, done};
  HANDLE threads[3];
  for (auto& t : threads) t = CreateThread(nullptr, 0, WaitOnce, &args, 0, nullptr);
  for (int round = 1; round <= 3; round++) {
    ASSERT_TRUE(SetEvent(ev));
    ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    // Each signal releases one waiter, never a second one.
    EXPECT_EQ(WaitForSingleObject(done, 50), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(woken.load(), round);
  }
  ASSERT_EQ(WaitForMultipleObjects(3, threads, TRUE, 5000), WAIT_OBJECT_0);
  // With nobody waiting, an auto-reset event holds at most one signal.
  SetEvent(ev);
  SetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
  for (auto t : threads) CloseHandle(t);
  CloseHandle(done);
  CloseHandle(ev);
}

TEST(Events, ManualResetStaysSetUntilReset) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateSemaphoreA(nullptr, 0, 3, nullptr);
  std::atomic<int> woken{0};
  WaitArgs args{ev, &woken, done};
  HANDLE threads[3];
  for (auto& t : threads) t = CreateThread(nullptr, 0, WaitOnce, &args, 0, nullptr);
  SetEvent(ev);
  ASSERT_EQ(WaitForMultipleObjects(3, threads, TRUE, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ResetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
  for (auto t : threads) CloseHandle(t);
  CloseHandle(done);
  CloseHandle(ev);
}

TEST(Waits, LowestSignalledIndexWins) {
  HANDLE ev[4];
  for (auto& e : ev) e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetEvent(ev[3]);
  SetEvent(ev[1]);
  SetEvent(ev[2]);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(ev[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, ev, FALSE, 0), WAIT_OBJECT_0 + 2);
  for (auto e : ev) CloseHandle(e);
}

TEST(Waits, WaitAllConsumesOnlyWhenAllAreSignalled) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateSemaphoreA(nullptr, 0, 2, nullptr);
  HANDLE both[2] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);   // still set: the failed wait-all took nothing
  SetEvent(a);
  ReleaseSemaphore(b, 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), (DWORD)WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Waits, TimeoutTakesAboutTheTimeAsked) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(ev, 120), (DWORD)WAIT_TIMEOUT);
  long ms = ElapsedMs(start);
  EXPECT_GE(ms, 120);
  EXPECT_LT(ms, 1000);
  CloseHandle(ev);
}

TEST(Waits, InvalidHandlesAndCountsFail) {
  HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(0, &ev, FALSE, 0), WAIT_FAILED);
  CloseHandle(ev);
  EXPECT_FALSE(CloseHandle(ev));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Semaphores, RefuseReleasePastMaximum) {
  HANDLE s = CreateSemaphoreA(nullptr, 1, 3, nullptr);
  LONG prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);
  for (int i = 0; i < 3; i++) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(CreateSemaphoreA(nullptr, 4, 3, nullptr), nullptr);
  CloseHandle(s);
}

TEST(Semaphores, CountsAcrossProducerAndConsumerThreads) {
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
  std::thread producer([&] {
    for (int i = 0; i < 500; i++) ReleaseSemaphore(s, 1, nullptr);
  });
  for (int i = 0; i < 500; i++) ASSERT_EQ(WaitForSingleObject(s, 5000), WAIT_OBJECT_0);
  producer.join();
  EXPECT_EQ(WaitForSingleObject(s, 0), (DWORD)WAIT_TIMEOUT);
  CloseHandle(s);
}

DWORD WINAPI ReturnParam(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

DWORD WINAPI WaitThenReturn(LPVOID p) {
  WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
  return 7;
}

TEST(Threads, ExitCodeAndStillActive) {
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, gate, 0, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 10), (DWORD)WAIT_TIMEOUT);
  SetEvent(gate);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(gate);
}

TEST(Threads, SuspendedThreadRunsAfterResume) {
  HANDLE t = CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(42), CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 50), (DWORD)WAIT_TIMEOUT);
  ResumeThread(t);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 42u);
  CloseHandle(t);
}

TEST(Threads, HandleClosedBeforeTheThreadEnds) {
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, gate, 0, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  SetEvent(gate);
  Sleep(20);
  CloseHandle(gate);
}

TEST(Threads, AThreadCountsAsRunningUntilItHasEndedAndIsJoined) {
  // A module unloads only when none of its threads is left, even one whose handle is already signalled.
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const DWORD before = win32::JoinEndedThreads();
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, gate, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(win32::JoinEndedThreads(), before + 1);
  CloseHandle(t);
  EXPECT_EQ(win32::JoinEndedThreads(), before + 1) << "closing the handle does not end the thread";
  SetEvent(gate);
  // Whatever is left of the ended thread is joined, so the count goes back without waiting on the thread.
  const auto since = Clock::now();
  while (win32::JoinEndedThreads() != before && ElapsedMs(since) < 5000) Sleep(1);
  EXPECT_EQ(win32::JoinEndedThreads(), before);
  CloseHandle(gate);
}

TEST(Threads, PrioritiesAreBestEffortAndHonest) {
  // Lowering is always allowed; the call reports what happened either way and never blocks.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  BOOL raised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  if (!raised) {
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 12345));
}

// The id is the kernel's thread id: another thread's differs, and a forked child's one thread has the child's id,
// not the id its parent's thread had before the fork.
TEST(Threads, CurrentThreadIdIsTheKernelsAlsoAfterAFork) {
  const DWORD self = GetCurrentThreadId();
  EXPECT_EQ(self, static_cast<DWORD>(syscall(SYS_gettid)));
  EXPECT_EQ(GetCurrentThreadId(), self);
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, self);
  EXPECT_NE(other, 0u);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's thread id is still its parent's";
}

TEST(CriticalSections, AreRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::atomic<bool> otherGotIt{true};
  std::thread other([&] { otherGotIt = TryEnterCriticalSection(&cs); });
  other.join();
  EXPECT_FALSE(otherGotIt.load());
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread again([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    if (otherGotIt) LeaveCriticalSection(&cs);
  });
  again.join();
  EXPECT_TRUE(otherGotIt.load());
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnsWindowsValues) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 2), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 11);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 3, 99), 1);
  EXPECT_EQ(v, 1);
}

TEST(DebugOutput, GoesToTheSinkTestsInstall) {
  std::vector<std::string> lines;
  win32::SetDebugOutputSink([&](const std::string& s) { lines.push_back(s); });
  OutputDebugStringA("CFilter::Method() : narrow\n");
  OutputDebugStringW(u"CFilter::Method() : wide \u00e9\n");
  win32::SetDebugOutputSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CFilter::Method() : narrow\n");
  EXPECT_EQ(lines[1], "CFilter::Method() : wide \xc3\xa9\n");
}

}  // namespace

// Thread message queues: posting to a thread, retrieving in order with WM_QUIT last, filters, tasks run by
// DispatchMessage on the queue's own thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Messages, AThreadWithoutAQueueCannotBePosted) {
  DWORD id = 0;
  std::thread([&] { id = GetCurrentThreadId(); }).join();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  EXPECT_FALSE(win32::PostThreadTask(id, [] {}));
}

TEST(Messages, ALoopGetsPostedMessagesInOrderAndTheQuitAfterThem) {
  std::atomic<DWORD> loopThread{0};
  std::atomic<bool> posted{false};
  std::vector<UINT> seen;
  std::vector<DWORD> taskThreads;
  int quitCode = -1;
  std::thread loop([&] {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);   // makes the queue
    loopThread = GetCurrentThreadId();
    while (!posted) std::this_thread::yield();        // everything is queued before the loop starts
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
      seen.push_back(msg.message);
      if (msg.message == WM_USER + 2) PostQuitMessage(7);
      DispatchMessageA(&msg);
    }
    EXPECT_EQ(got, FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    quitCode = static_cast<int>(msg.wParam);
  });
  while (!loopThread) std::this_thread::yield();
  const DWORD id = loopThread;
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER, 1, 2));
  EXPECT_TRUE(win32::PostThreadTask(id, [&] { taskThreads.push_back(GetCurrentThreadId()); }));
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 2, 0, 0));
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 3, 0, 0));   // before the quit, which waits for an empty queue
  posted = true;
  loop.join();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], static_cast<UINT>(WM_USER));
  EXPECT_EQ(seen[2], static_cast<UINT>(WM_USER + 2));
  EXPECT_EQ(seen[3], static_cast<UINT>(WM_USER + 3));
  EXPECT_EQ(taskThreads, std::vector<DWORD>{id});
  EXPECT_EQ(quitCode, 7);
}

TEST(Messages, PeekTakesWhatTheFilterLetsThrough) {
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(self, WM_APP, 5, 0));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP + 10, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
}

}  // namespace

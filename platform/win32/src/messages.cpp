// Thread message queues, one per thread that asked for one, kept in a table by thread id.
#include <windows.h>
#include <win32/immortal.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The message that carries a posted task; in the range Windows keeps for registered messages.
constexpr UINT kTaskMessage = 0xC0DE;

// A thread's queue. lock guards the messages and the quit state, and posted wakes a Get that is
// waiting on it.
struct CMessageQueue {
  std::mutex lock;
  std::condition_variable posted;
  std::deque<MSG> messages;
  // WM_QUIT is kept as a flag apart from the messages, so it is retrieved only after them;
  // quitCode becomes its wParam.
  bool quit = false;
  int quitCode = 0;

  // Task messages own their heap function until dispatched; any still queued when the queue ends
  // are freed here.
  ~CMessageQueue() {
    for (const MSG& m : messages)
      if (m.message == kTaskMessage) delete reinterpret_cast<std::function<void()>*>(m.lParam);
  }
};

struct CQueueTable {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<CMessageQueue>> queues;
};

CQueueTable& Queues() {
  // Never destroyed: threads may end after static destruction.
  static CQueueTable* table = win32::Immortal(new CQueueTable);
  return *table;
}

// Removes the thread's queue from the table when the thread ends.
struct CQueueOwner {
  DWORD threadId = 0;
  std::shared_ptr<CMessageQueue> queue;
  // Runs at thread exit through the thread_local in OwnQueue. Later posts to the id fail, while a
  // poster already holding the shared_ptr keeps the queue alive until it is done.
  ~CQueueOwner() {
    if (!queue) return;
    std::lock_guard<std::mutex> guard(Queues().lock);
    Queues().queues.erase(threadId);
  }
};

// Creates the calling thread's queue on first use. Until a thread calls Get, Peek or
// PostQuitMessage, posts to it fail with ERROR_INVALID_THREAD_ID.
CMessageQueue& OwnQueue() {
  thread_local CQueueOwner owner;
  if (!owner.queue) {
    owner.threadId = GetCurrentThreadId();
    owner.queue = std::make_shared<CMessageQueue>();
    std::lock_guard<std::mutex> guard(Queues().lock);
    Queues().queues[owner.threadId] = owner.queue;
  }
  return *owner.queue;
}

// Returns a shared copy, so the queue outlives its thread's exit while a post is still using it.
std::shared_ptr<CMessageQueue> FindQueue(DWORD threadId) {
  std::lock_guard<std::mutex> guard(Queues().lock);
  auto it = Queues().queues.find(threadId);
  return it == Queues().queues.end() ? nullptr : it->second;
}

// A min and max of both zero means no filter. Otherwise the range is inclusive, so 0x100 to 0x108
// lets 0x108 through.
bool Matches(const MSG& m, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

// Takes (or, without remove, copies) the first message the filter lets through; WM_QUIT only when nothing
// else is queued, as Windows retrieves it.
bool TakeLocked(CMessageQueue& q, LPMSG out, UINT filterMin, UINT filterMax, bool remove) {
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!Matches(*it, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) q.messages.erase(it);
    return true;
  }
  // Peeking without remove leaves the flag set, so the next Get still sees WM_QUIT.
  if (q.quit) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q.quitCode);
    out->time = GetTickCount();
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

BOOL Post(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<CMessageQueue> q = FindQueue(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  MSG m{};
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  {
    std::lock_guard<std::mutex> guard(q->lock);
    q->messages.push_back(m);
  }
  // The notify comes after the lock is released, so the woken Get can take the lock at once.
  q->posted.notify_all();
  return TRUE;
}

BOOL Get(LPMSG lpMsg, UINT filterMin, UINT filterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Returns -1 through a BOOL, as GetMessage reports an error.
    return -1;
  }
  CMessageQueue& q = OwnQueue();
  std::unique_lock<std::mutex> lock(q.lock);
  // The predicate runs before the first sleep, so a message already queued returns at once. Wakes
  // that find no match sleep again.
  q.posted.wait(lock, [&] { return TakeLocked(q, lpMsg, filterMin, filterMax, true); });
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL Peek(LPMSG lpMsg, UINT filterMin, UINT filterMax, UINT remove) {
  CMessageQueue& q = OwnQueue();
  // The queue is created even when lpMsg is null.
  if (!lpMsg) return FALSE;
  std::lock_guard<std::mutex> guard(q.lock);
  return TakeLocked(q, lpMsg, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

LRESULT Dispatch(const MSG* lpMsg) {
  // Only thread task messages run. Other messages, and any with a window, return 0 untouched.
  if (!lpMsg || lpMsg->message != kTaskMessage || lpMsg->hwnd) return 0;
  // Taking ownership frees the function after it runs, or at once if it is empty.
  std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lpMsg->lParam));
  if (task && *task) (*task)();
  return 0;
}

}  // namespace

BOOL GetMessageA(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  return Get(lpMsg, wMsgFilterMin, wMsgFilterMax);
}
BOOL GetMessageW(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  return Get(lpMsg, wMsgFilterMin, wMsgFilterMax);
}
BOOL PeekMessageA(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  return Peek(lpMsg, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}
BOOL PeekMessageW(LPMSG lpMsg, HWND, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  return Peek(lpMsg, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return Post(idThread, Msg, wParam, lParam);
}
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return Post(idThread, Msg, wParam, lParam);
}

// A second call before WM_QUIT is retrieved replaces the exit code; only one WM_QUIT is delivered.
void PostQuitMessage(int nExitCode) {
  CMessageQueue& q = OwnQueue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.quit = true;
    q.quitCode = nExitCode;
  }
  q.posted.notify_all();
}

// Always FALSE: no translation is done.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* lpMsg) { return Dispatch(lpMsg); }
LRESULT DispatchMessageW(const MSG* lpMsg) { return Dispatch(lpMsg); }

namespace win32 {

// The queue owns the heap copy until Dispatch runs it or the queue is destroyed. If the post
// fails, the copy is freed here.
BOOL PostThreadTask(DWORD idThread, std::function<void()> task) {
  auto* copy = new std::function<void()>(std::move(task));
  if (Post(idThread, kTaskMessage, 0, reinterpret_cast<LPARAM>(copy))) return TRUE;
  delete copy;
  return FALSE;
}

}  // namespace win32

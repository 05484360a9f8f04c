// Thread message queues: what a message loop on a single-threaded COM apartment's thread needs. There are
// no windows; messages are posted to threads.
#pragma once

#include "win32/wintypes.h"

#include <functional>

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// A thread gets its queue with its first GetMessage or PeekMessage; posting to a thread without one fails
// with ERROR_INVALID_THREAD_ID. GetMessage waits for a message and returns 0 for WM_QUIT, -1 for a null
// lpMsg; a filter range of 0, 0 takes every message, and WM_QUIT passes any filter. Only hWnd null is
// known (there are no windows).
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// WM_QUIT with the exit code, retrieved once the queue holds nothing else.
void PostQuitMessage(int nExitCode);
BOOL TranslateMessage(const MSG* lpMsg);
// Runs a task posted with win32::PostThreadTask; other thread messages have no window and nothing to run.
LRESULT DispatchMessageA(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);

#ifdef UNICODE
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define PostThreadMessage PostThreadMessageW
#define DispatchMessage DispatchMessageW
#else
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define PostThreadMessage PostThreadMessageA
#define DispatchMessage DispatchMessageA
#endif

namespace win32 {

// Queues a call for the thread's message loop, which runs it in DispatchMessage: the stand-in for the hidden
// window through which COM delivers calls to a single-threaded apartment. FALSE when the thread has no queue.
// A task still queued when its thread ends is dropped without running.
BOOL PostThreadTask(DWORD idThread, std::function<void()> task);

}  // namespace win32

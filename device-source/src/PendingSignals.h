// Semaphores of the data connections whose earlier signals must not count for a new wait.
#pragma once

#include <windows.h>

// Takes every signal the semaphore holds now, without waiting.
inline void TakePending(HANDLE semaphore) {
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) {
  }
}

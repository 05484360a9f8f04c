// Objects made once and kept on purpose for the life of the program: threads may still use them while statics
// are destroyed. A module has its own copies, which its unload leaves behind; the leak checker is told so.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZARN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_LEAK_CHECKED 1
#endif
#endif
#if ZARN_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace win32 {

template <class T>
T* Immortal(T* object) {
#if ZARN_LEAK_CHECKED
  __lsan_ignore_object(object);
#endif
  return object;
}

}  // namespace win32

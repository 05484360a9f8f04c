/*
 * Formats printf-style trace lines and passes each to a single replaceable sink; with no sink
 * installed, SourceTrace returns before formatting anything.
 */
#include "SourceTrace.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::mutex g_sinkLock;
std::shared_ptr<const std::function<void(const std::string&)>> g_sink;

}  // namespace

void SourceTrace(const char* format, ...) {
  // The sink is copied under the lock and called outside it, so a sink replaced during a call
  // stays alive until that call ends.
  std::shared_ptr<const std::function<void(const std::string&)>> sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    sink = g_sink;
  }
  if (!sink) return;

  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measures the length first with a copy of the arguments, because the first vsnprintf uses them
  // up.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? length : 0, '\0');
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  (*sink)(line);
}

void SetSourceTraceSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  if (sink)
    g_sink = std::make_shared<const std::function<void(const std::string&)>>(std::move(sink));
  else
    g_sink.reset();
}

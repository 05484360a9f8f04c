#include "WriterTrace.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using Sink = std::function<void(const std::string&)>;

std::mutex g_sinkLock;
std::shared_ptr<const Sink> g_sink;

std::shared_ptr<const Sink> CurrentSink() {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  return g_sink;
}

}  // namespace

void WriterTrace(const char* format, ...) {
  const std::shared_ptr<const Sink> sink = CurrentSink();
  if (!sink) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  (*sink)(line);
}

void SetWriterTraceSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

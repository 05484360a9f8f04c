#include "WriterTrace.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using Sink = std::function<void(const std::string&)>;

std::mutex g_sinkLock;
// Shared, so that a line being written keeps its sink while another thread replaces it.
std::shared_ptr<const Sink> g_sink;

}  // namespace

void WriterTrace(const char* format, ...) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    sink = g_sink;
  }
  if (!sink) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  (*sink)(line);
}

void SetWriterTraceSink(Sink sink) {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

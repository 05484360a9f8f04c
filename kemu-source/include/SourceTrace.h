// The diagnostic sink of the source filter: one "Class::Method : what" line per call. It discards its
// lines unless a test has installed a sink to watch them.
#pragma once

#include <functional>
#include <string>

void SourceTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests: receives every trace line from now on, from any thread; an empty function discards them again.
void SetSourceTraceSink(std::function<void(const std::string&)> sink);

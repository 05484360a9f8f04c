// The writer's trace function: one "Class::Method : what" line per call. Like the shipped configuration it
// discards its lines, unless a test has installed a sink to read them.
#pragma once

#include <functional>
#include <string>

void WriterTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests: receives every trace line from now on, from any thread; an empty function discards them again.
void SetWriterTraceSink(std::function<void(const std::string&)> sink);

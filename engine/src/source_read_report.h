// What Kemusource's reader made of a KEMU source, as the engine tells the user: a capture that was cut short or
// damaged still gives what it holds whole, and the job says where and how much could not be read.
#pragma once

#include <KEMUReadReportInterface.h>
#include <streams.h>

#include <optional>
#include <string>

namespace engine {

// The warning line for the report ("" when the source was read whole); verb says what became of the frames read
// ("converted", "extracted").
std::string SourceReadWarning(const KEMUReadReport& report, const std::string& verb);

// For the progress line: what a KEMU source waits for while a read waits for the writer of a capture that is still
// being recorded; "" when it waits for nothing (or has no reader).
std::string SourceWaitingText(IBaseFilter* pSource);

// Prints "COMMAND: warning: INPUT: LINE" when the source is a KEMU reader that was cut short or damaged; gives
// back the reader's report, none for a source without one.
std::optional<KEMUReadReport> PrintSourceReadWarning(const std::string& command, const std::string& input,
                                                     IBaseFilter* pSource, const std::string& verb);

}  // namespace engine

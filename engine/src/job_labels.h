// The labels of a job: the timecode and edit points the engine hands the source and the writer through
// IPluginLabel. A job document's own "label" elements are handed over as they are; when none of them is a
// timecode label, the engine makes one from the source, the timecode of the KEMU file's first video frame.
#pragma once

#include "com_ref.h"

#include <msxml.h>
#include <streams.h>

#include <string>
#include <vector>

namespace engine {

// The timecode label of a KEMU file's first video frame, "" when the file gives that frame no timecode word of
// its own (none, or a metadata pair that Kemusource delivers instead, from which the writer reads the timecode).
std::string SourceTimecodeLabel(const std::string& kemuPath);

// Hands every label of the job to the source and then to the writer (none for a job without one, such as an
// extraction). jobLabels are the job document's "label" elements (none for a KEMU file), sourcePath the KEMU file
// the source reads ("" for a pipe), frameRate the source's video rate. A timecode label whose timecode is missing
// or not a timecode of a day at that rate is refused; one at 00:00:00:00 counts as none, as the writer takes it,
// so that the source's timecode is used. On failure *pWhy names the label or the filter that refused it and why;
// E_INVALIDARG is a label the job cannot use (a fault of the job as given, as a wrong mark is), another failure
// a filter's refusal.
HRESULT HandOverJobLabels(IBaseFilter* pSource, IBaseFilter* pWriter,
                          const std::vector<Ref<IXMLDOMNode>>& jobLabels, const std::string& sourcePath,
                          double frameRate, std::string* pWhy);

// Why text is not a start timecode at frameRate ("" when it is one): HH:MM:SS:FF (";" before the frames for
// drop-frame counting at 29.97, which has no frames 00 and 01 in the first second of a minute not divisible by
// 10) within one day, frames below the rate's whole frames per second; a rate of its own may follow an "@".
std::string TimecodeLabelProblem(const std::string& text, double frameRate);

// Whether text is the timecode 00:00:00:00, which the writer takes for no start at all.
bool StartsAtFrameZero(const std::string& text);

}  // namespace engine

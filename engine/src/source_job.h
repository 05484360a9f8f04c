// The source side of a job: Kemusource, the job element it is handed, and the length of the clip for progress.
#pragma once

#include "class_ids.h"
#include "job_document.h"

#include <KEMUFormat.h>
#include <streams.h>

#include <functional>
#include <string>

namespace engine {

bool IsKemuFile(const std::string& path);

// A KEMU file (pJob null) is handed over as the job element <file path="..."/>; a job XML document, loaded and
// checked, hands over its "file" (IPluginFile) or "pipe" (IPluginPipe) element. *pSourcePath gets the KEMU file's
// path, "" for a pipe. On failure *pWhy says what was wrong with the input when it was the input.
HRESULT HandOverSourceJob(IBaseFilter* pSource, const std::string& input, const JobDocument* pJob,
                          std::string* pSourcePath, std::string* pWhy);

// Calls onVideo with the header of each video slot of the KEMU file, in file order, until it answers false, the
// file ends or ends in a fail record, or nothing whole follows. The file is walked as Kemusource walks it: past
// damage, with an empty frame in the slot of each video frame lost there.
void WalkKemuVideoFrames(const std::string& path, const std::function<bool(const CKEMUFrameHeader&)>& onVideo);

// The first bytes, at most maxBytes, of the KEMU file's first video frame with data; empty when there is none.
std::vector<BYTE> FirstKemuVideoBytes(const std::string& path, size_t maxBytes);

// The whole video frames the KEMU file holds now (headers only are read); 0 when it cannot be read.
long CountKemuVideoFrames(const std::string& path);

}  // namespace engine

// The stream type a capture asks the device for, chosen by the clip code of the job's remote path.
#pragma once

// The stream type text for the clip code's first four characters (compared case-sensitively); "DV?type=DV"
// for any other clip.
const char* StreamTypeOfClip(const char* clip);

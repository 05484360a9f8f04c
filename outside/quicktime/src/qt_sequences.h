// What the off-screen pictures tell the decompression sequences.
#pragma once

struct OpaqueGrafPort;

// A disposed port is dropped by every sequence drawing into it: their later frames answer paramErr.
void DetachPortFromSequences(OpaqueGrafPort* port);

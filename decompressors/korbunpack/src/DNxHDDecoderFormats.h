// The DNxHD compression IDs the decompressor takes, with the size of the frames each decodes to.
#pragma once

#include <windows.h>

struct DNxHDDecoderFormat {
  DWORD id;
  DWORD width;
  DWORD height;
  LPCSTR message;   // written to the debugger when a decoder is set up for the ID
};

// Null for an ID the decompressor refuses.
const DNxHDDecoderFormat* FindDNxHDDecoderFormat(DWORD id);

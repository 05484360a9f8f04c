// The compressor interface of the movie writer. The writer creates one object per run by CLSID, hands it the
// frames and receives the compressed frames back through a callback; the system's compressor objects and the
// outside DV and MPEG-2 encoders implement it. There is no type library for it.
//
// The writer drives an object in this order: VideoInit, SetCallback, Activate, one ProcessVideo per frame,
// EndOfStream (optional), Shutdown, Release. Binding on every implementation:
// - one callback per output frame, in the order in which the frames were given to ProcessVideo, from any thread
//   of the object or from inside ProcessVideo, and only between SetCallback and the return of Shutdown;
// - Shutdown returns only after every accepted frame has been delivered (a frame whose compression failed may
//   be dropped) and the object's own threads have stopped; it works with or without EndOfStream, and a second
//   end signal does nothing;
// - a mode other than the two below makes ProcessVideo return E_INVALIDARG; SetCallback with a null function
//   returns E_POINTER and changes nothing;
// - the Reserved methods return E_NOTIMPL, except Reserved16, which returns S_OK; none is ever called.
#pragma once

#include <dshow/types.h>
#include <objbase.h>

// {6F6FCC32-C9DB-4309-9E62-9C90D4F44969}
DEFINE_GUID(IID_IVideoCompressor, 0x6F6FCC32, 0xC9DB, 0x4309, 0x9E, 0x62, 0x9C, 0x90, 0xD4, 0xF4, 0x49, 0x69);

// The first argument of VideoInit.
enum CompressorMode : LONG {
  // Each input is one frame of width x height pixels, 3 bytes each (blue, green, red), rows bottom-up without
  // padding; each output one compressed frame.
  CompressorModeEncode = 0,
  // Each input is one compressed frame, delivered unchanged ("direct convert"); the system's own objects
  // deliver it inside ProcessVideo.
  CompressorModePassThrough = 1,
};

// How the writer describes mode 0's frames in VideoInit's format: 24-bit BI_RGB, rows bottom-up.
inline BITMAPINFOHEADER CompressorInputFormat(LONG width, LONG height) {
  BITMAPINFOHEADER format = {};
  format.biSize = sizeof(BITMAPINFOHEADER);
  format.biWidth = width;
  format.biHeight = height;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = BI_RGB;
  return format;
}

// Delivers one compressed frame. The buffer stays the compressor's: the receiver copies what it needs before
// it returns. `user` is the value given to SetCallback. Compressors ignore the result.
typedef HRESULT (*CompressorOutputCallback)(BYTE* data, LONG size, void* user);

struct IVideoCompressor : IUnknown {
  STDMETHOD(Reserved3)(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) PURE;
  // Describes the stream; called once before Activate. bitRate in bits per second, frameRate in frames per
  // second. What the mpeg and codec parameters mean is each encoder's own.
  STDMETHOD(VideoInit)(LONG mode, const BITMAPINFOHEADER* format, LONG bitRate, LONG mpegParam1,
                       LONG mpegParam2, LONG mpegParam3, double frameRate, LONG width, LONG height,
                       LONG codecParam1, LONG codecParam2) PURE;
  // S_OK when ready for frames; the writer takes every other value as a failure.
  STDMETHOD(Activate)() PURE;
  // No further input comes: see above.
  STDMETHOD(Shutdown)() PURE;
  STDMETHOD(Reserved7)() PURE;
  // No further input will come; compressors flush what they hold.
  STDMETHOD(EndOfStream)() PURE;
  STDMETHOD(Reserved9)(DWORD, DWORD) PURE;
  // One input frame of size bytes; the buffer is the caller's and valid only during the call. May block while
  // the object's own queues are full.
  STDMETHOD(ProcessVideo)(BYTE* data, LONG size) PURE;
  STDMETHOD(Reserved11)(DWORD, DWORD) PURE;
  STDMETHOD(SetCallback)(CompressorOutputCallback fn, void* user) PURE;
  STDMETHOD(Reserved13)(DWORD, DWORD) PURE;
  STDMETHOD(Reserved14)(DWORD) PURE;
  // The mode given to VideoInit as a plain value, not an HRESULT; the argument is ignored.
  STDMETHOD_(LONG, GetMode)(DWORD) PURE;
  STDMETHOD(Reserved16)(DWORD) PURE;
  // Sets a named property from *value; E_NOTIMPL for a name the object does not know.
  STDMETHOD(SetProperty)(LPCWSTR name, LONG* value) PURE;
  STDMETHOD(Reserved18)(DWORD, DWORD) PURE;
};

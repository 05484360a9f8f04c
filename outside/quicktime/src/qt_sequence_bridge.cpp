// CDSequenceEnd and DisposeGWorld are the decompression and picture files' own; compression sequences and
// their pictures need to hear of both. The build links every user of this library with the linker's --wrap
// for the two calls (see CMakeLists.txt), which sends them here first. Once the decompression and picture
// files call these hooks themselves, the wrap can go.
#include "quicktime/qt_compress.h"

bool EndCompressionSequence(ImageSequence seqID);
void ForgetCompressionPicture(GWorldPtr world);

// The symbols --wrap gives the wrapped and the original calls (their C++ names as the linker sees them).
OSErr RealCDSequenceEnd(ImageSequence seqID) __asm__("__real__Z13CDSequenceEndi");
OSErr WrapCDSequenceEnd(ImageSequence seqID) __asm__("__wrap__Z13CDSequenceEndi");
void RealDisposeGWorld(GWorldPtr world) __asm__("__real__Z13DisposeGWorldP14OpaqueGrafPort");
void WrapDisposeGWorld(GWorldPtr world) __asm__("__wrap__Z13DisposeGWorldP14OpaqueGrafPort");

OSErr WrapCDSequenceEnd(ImageSequence seqID) {
  return EndCompressionSequence(seqID) ? OSErr{noErr} : RealCDSequenceEnd(seqID);
}

void WrapDisposeGWorld(GWorldPtr world) {
  ForgetCompressionPicture(world);
  RealDisposeGWorld(world);
}

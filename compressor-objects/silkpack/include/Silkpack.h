// Silkpack: the compressor object of the writer's codec "Apple ProRes422 Direct Convert". It holds no ProRes
// encoder: every compressed frame goes unchanged to the writer's callback inside ProcessVideo (mode 1, the only
// mode the writer gives it). It has no threads and no queues; it refuses mode 0.
#pragma once

#include "CompressorObject.h"

// {D4BC363A-FCEA-440D-97D7-E1E5A32D18FD}
DEFINE_GUID(CLSID_Silkpack, 0xD4BC363A, 0xFCEA, 0x440D, 0x97, 0xD7, 0xE1, 0xE5, 0xA3, 0x2D, 0x18, 0xFD);
// {D00A18DD-4E27-42C3-AB1B-C2B0D980A7AE}
DEFINE_GUID(LIBID_SilkpackLib, 0xD00A18DD, 0x4E27, 0x42C3, 0xAB, 0x1B, 0xC2, 0xB0, 0xD9, 0x80, 0xA7, 0xAE);
// {3E0722C2-9FF6-4356-86E0-AAEB6E9A09E2}
DEFINE_GUID(IID_ISilkpack, 0x3E0722C2, 0x9FF6, 0x4356, 0x86, 0xE0, 0xAA, 0xEB, 0x6E, 0x9A, 0x09, 0xE2);

// The object's dual interface: no members of its own.
struct ISilkpack : IDispatch {};

class CSilkpack final : public CCompressorObject<CSilkpack, ISilkpack, IID_ISilkpack> {};

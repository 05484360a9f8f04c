// The interface through which Kemusource hands the engine its reader's report (KEMUReadReport.h), and lets the
// engine stop its reader.
#pragma once

#include "KEMUReadReport.h"

#include <objbase.h>

DEFINE_GUID(IID_IKEMUReadReport, 0x9E9119DF, 0x7C9A, 0x4AEF, 0xA4, 0x29, 0x03, 0x06, 0x61, 0x41, 0xB3, 0x3F);

struct IKEMUReadReport : public IUnknown {
  // The report so far; final once the source's streams have ended. S_FALSE when no source was opened.
  STDMETHOD(GetReadReport)(KEMUReadReport* pReport) PURE;
  // Stops the reader wherever it reads or waits, also while Load or SetFile opens the source on another thread;
  // the source's streams then end. For a job that is going away.
  STDMETHOD(StopReading)() PURE;
};

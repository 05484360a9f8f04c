// The type-1 MPEG-2 encoder (OutsideEncoders.h), for the writer's "IMX" and "HDV" (mode 0) and their Direct
// Convert codecs and "XDCAM Direct Convert" (mode 1). What it takes from VideoInit in mode 0:
//
// - mpegParam1: 1 intra-only (every frame an I-frame), 2 long GOP; mpegParam2 the GOP length N (frames from one
//   I-frame to the next, at least 1); mpegParam3 the anchor distance M (M - 1 B-frames between anchors, 1 to N).
// - codecParam2: its high 16 bits the profile, 8 the 4:2:2 profile (4:2:2 sampling), 4 Main (4:2:0); its low 16
//   bits, the level, are not used: the level follows from the raster and rate. codecParam1 is not used.
// - bitRate: the 4:2:2 intra-only streams are IMX, at a constant 30, 40 or 50 Mb/s (a rate above 45 Mb/s gives 50,
//   above 35 Mb/s 40, else 30), with exactly that rate in every sequence header; a long GOP stream codes at most
//   at the given rate.
// - width, height and frameRate: the raster (even sizes) and the rate.
//
// The frame mode, through the configuration interface before Activate: 1 interlaced (upper field first), 0
// progressive (the default). Activate opens the encoder: E_INVALIDARG for a stream it cannot code.
//
// The GOP timecode, through SetProperty("START_TIMECODE") before the first frame (before Activate, or after it,
// which opens the encoder again): the first frame's timecode, bits 24-31 hours, 16-23 minutes, 8-15 seconds, 0-6
// frames, bit 7 drop-frame counting (kept only at 29.97 frames/s, the one rate MPEG-2 allows it). Each GOP header
// then carries the timecode of its first frame in display order, counted at the stream's rate from that one;
// without it they count from 00:00:00:00.
//
// Every I-frame opens with a sequence header. Frames come out in coded order: with B-frames an anchor comes before
// the B-frames that precede it in display order, and the last ones come at EndOfStream or Shutdown.
#pragma once

#include "av_compressor.h"

#include "com/object.h"
#include "encoders/OutsideEncoders.h"

#include <span>

class CMpeg2Encoder final : public com::CObjectRoot<CMpeg2Encoder, CAvCompressorCore, IMpeg2EncoderConfig> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable();

  // The configuration slots the writer does not call.
  STDMETHODIMP ConfigSlot4() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot5() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot6() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot7() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot8() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot9() override { return E_NOTIMPL; }
  STDMETHODIMP ConfigSlot10() override { return E_NOTIMPL; }
  // 0 or 1; E_INVALIDARG for another value, E_UNEXPECTED once the encoder is open.
  STDMETHODIMP SetFrameMode(LONG value) override;
  // "START_TIMECODE" only (E_NOTIMPL for other names): E_INVALIDARG for fields out of range, E_UNEXPECTED
  // once a frame was taken.
  STDMETHODIMP SetProperty(LPCWSTR name, LONG* value) override;

 protected:
  HRESULT InitEncoder(const VideoInitArgs& args) override;
  HRESULT ActivateEncoder() override;
  HRESULT EncodeFrame(const BYTE* data, LONG size) override;

 private:
  VideoInitArgs m_stream;
  LONG m_frameMode = 0;
  bool m_hasStartTimecode = false;
  LONG m_startTimecode = 0;
  bool m_frameTaken = false;
};

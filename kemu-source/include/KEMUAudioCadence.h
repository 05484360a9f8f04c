// How many samples each audio frame of a KEMU stream carries. An audio frame holds the sound of one video frame;
// where the samples per video frame are no whole number (48 kHz at 29.97 frames/s: 1601.6), the frames' lengths
// follow a cadence that repeats every few frames (1602, 1601, 1602, 1601, 1602). The silence in the place of a
// lost audio frame takes that frame's own length from the cadence, so that the sound after it stays
// sample-exact with its picture.
#pragma once

#include <windows.h>

#include <vector>

class CKEMUAudioCadence {
 public:
  // sampleRate: of the audio track; frameRate: of the video track, 0 when there is none.
  CKEMUAudioCadence(double sampleRate, double frameRate);

  // A whole audio frame of the stream: its place (the sequence number of its video frame) and its samples.
  void Add(DWORD slot, DWORD samples);

  // The samples of each audio frame lost in the slots [first, nextSlot), into pSamples; next is the whole frame
  // that came after the loss. Each from the frame one or more turns of the cadence earlier when one came; else
  // from the evenly spread cadence that fits every frame seen (the one anchored at slot 0 when several fit);
  // else as long as the next frame.
  void LostFrameSamples(DWORD first, DWORD nextSlot, DWORD nextSamples, std::vector<DWORD>* pSamples) const;

  // Frames in one turn of the cadence; 0 when the rates give none (no video track, or a rate of no known form).
  DWORD Period() const { return (DWORD)m_period; }

 private:
  // Samples of slot in the evenly spread cadence shifted by phase frames.
  ULONGLONG Expected(ULONGLONG slot, ULONGLONG phase) const;
  bool Fits(ULONGLONG phase, DWORD nextSlot, DWORD nextSamples) const;

  // Samples per video frame as the fraction m_numerator / m_period, in lowest terms.
  ULONGLONG m_numerator = 0;
  ULONGLONG m_period = 0;
  struct Seen {
    bool valid = false;
    DWORD slot = 0;
    DWORD samples = 0;
  };
  std::vector<Seen> m_recent;   // the latest whole frame of each place in the cadence, by slot mod period
};

#include "KEMUAudioCadence.h"

#include <cmath>
#include <numeric>

namespace {

// Rates are whole numbers of frames per second, or of the 1000/1001 family (29.97, 59.94, 23.976); a track carries
// them as the nearest double, or rounded to two or three digits.
constexpr double kRateTolerance = 0.005;
// No cadence of these rates turns over in more frames (44.1 kHz at 29.97: 100).
constexpr ULONGLONG kMaxPeriod = 1001;

}  // namespace

CKEMUAudioCadence::CKEMUAudioCadence(double sampleRate, double frameRate) {
  if (!(sampleRate >= 1.0 && sampleRate < 1e7) || !(frameRate > 0.0 && frameRate < 1e4)) return;
  ULONGLONG rateNumerator = 0, rateDenominator = 0;
  const double whole = std::round(frameRate);
  const double ntsc = std::round(frameRate * 1.001);
  if (std::fabs(frameRate - whole) < kRateTolerance) {
    rateNumerator = (ULONGLONG)whole;
    rateDenominator = 1;
  } else if (std::fabs(frameRate * 1.001 - ntsc) < kRateTolerance) {
    rateNumerator = (ULONGLONG)ntsc * 1000;
    rateDenominator = 1001;
  }
  if (rateNumerator == 0) return;
  // Samples per frame: sampleRate / (rateNumerator / rateDenominator).
  const ULONGLONG numerator = (ULONGLONG)sampleRate * rateDenominator;
  const ULONGLONG divisor = std::gcd(numerator, rateNumerator);
  if (divisor == 0 || rateNumerator / divisor > kMaxPeriod) return;
  m_numerator = numerator / divisor;
  m_period = rateNumerator / divisor;
  m_recent.resize((size_t)m_period);
}

void CKEMUAudioCadence::Add(DWORD slot, DWORD samples) {
  if (m_period == 0) return;
  m_recent[slot % m_period] = {true, slot, samples};
}

ULONGLONG CKEMUAudioCadence::Expected(ULONGLONG slot, ULONGLONG phase) const {
  // The samples before frame k, rounded to the nearest (halves up): (2 k n + d) div 2d.
  const auto before = [&](ULONGLONG k) { return (2 * k * m_numerator + m_period) / (2 * m_period); };
  return before(slot + phase + 1) - before(slot + phase);
}

bool CKEMUAudioCadence::Fits(ULONGLONG phase, DWORD nextSlot, DWORD nextSamples) const {
  if (Expected(nextSlot, phase) != nextSamples) return false;
  for (const Seen& seen : m_recent)
    if (seen.valid && Expected(seen.slot, phase) != seen.samples) return false;
  return true;
}

void CKEMUAudioCadence::LostFrameSamples(DWORD first, DWORD nextSlot, DWORD nextSamples,
                                         std::vector<DWORD>* pSamples) const {
  pSamples->clear();
  if (nextSlot <= first) return;
  pSamples->reserve(nextSlot - first);
  // The phase is fitted once for the whole gap, only when a slot needs it.
  enum { NotFitted, Fitted, NoneFits } fit = m_period ? NotFitted : NoneFits;
  ULONGLONG phase = 0;
  for (DWORD slot = first; slot < nextSlot; ++slot) {
    if (m_period) {
      const Seen& same = m_recent[slot % m_period];
      if (same.valid && same.slot < slot) {
        pSamples->push_back(same.samples);
        continue;
      }
    }
    if (fit == NotFitted) {
      fit = NoneFits;
      for (phase = 0; phase < m_period; ++phase)
        if (Fits(phase, nextSlot, nextSamples)) {
          fit = Fitted;
          break;
        }
    }
    pSamples->push_back(fit == Fitted ? (DWORD)Expected(slot, phase) : nextSamples);
  }
}

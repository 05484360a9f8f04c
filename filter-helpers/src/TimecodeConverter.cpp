/*
 * Converts a timecode given in one form into all the others and keeps every form in a
 * TimecodeRecord. Convert resets the record and settles its frame rate, nominal rate and drop
 * flag. It then chains step functions from the input form, such as time to frame count to fields
 * to BCD and text, or fields to frame count to time. The frame count sits at the centre of every
 * path. The steps read the rate fields that Convert left in the record, so calling a step alone
 * needs those fields set first. Text is read by a small tokenizer and by locale-independent number
 * readers that behave like atoi and atof.
 */
#include "TimecodeConverter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr double kDropFrameRate = 29.97;
constexpr double kUnitsPerSecond = 10000000.0;   // reference time is in 100 ns units
// Above this rate 3600 × nominal rate, the frames of an hour, no longer fits the 32-bit arithmetic.
constexpr double kMaxFrameRate = double(UINT32_MAX / 3600);

// Drop-frame counting skips frame labels 0 and 1 of every minute not divisible by ten.
constexpr ULONG kDroppedPerMinute = 2;

// Zero, negative and NaN rates fail, since NaN fails both comparisons; so does any rate above
// 1193046.
bool RateUsable(double rate) { return rate > 0.0 && rate <= kMaxFrameRate; }

// Rounds up: 29.97 gives 30, 23.976 gives 24 and 25 stays 25; a rate that is not usable gives 0.
ULONG NominalRate(double rate) { return RateUsable(rate) ? ULONG(std::ceil(rate)) : 0; }

// The steps check this themselves, since a record can reach them without going through Convert.
bool NominalUsable(ULONG nominal) { return nominal != 0 && nominal <= ULONG(kMaxFrameRate); }

// Truncates toward zero; values beyond 64 bits saturate and NaN gives 0, where a plain cast is undefined.
LONGLONG TruncToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 as a double; nothing at or above it fits a LONGLONG.
  if (value >= 9223372036854775808.0) return std::numeric_limits<LONGLONG>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<LONGLONG>::min();
  return LONGLONG(value);
}

// The 32-bit unsigned fields keep the low 32 bits of the truncated value, as a 32-bit build stores them.
ULONG TruncToULong(double value) { return ULONG(uint64_t(TruncToInt64(value))); }

// The length comes from the view, so embedded nulls are kept; the result is null when allocation
// fails.
BSTR AllocText(std::u16string_view text) { return SysAllocStringLen(text.data(), UINT(text.size())); }

// A null pointer reads as empty text.
std::u16string_view TextOf(const WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// strtok over a view: each call may use other separators; one separator after the token is consumed.
class CTokenizer {
 public:
  explicit CTokenizer(std::u16string_view text) : m_text(text) {}

  // Example: "01:02;03" with separators ":;" gives "01", "02", "03" and then false. Separators
  // before a token are skipped.
  bool Next(std::u16string_view separators, std::u16string_view* pToken) {
    while (m_pos < m_text.size() && separators.find(m_text[m_pos]) != std::u16string_view::npos) ++m_pos;
    // Only separators are left, so there is no token and the position stays at the end.
    if (m_pos == m_text.size()) return false;
    const size_t start = m_pos;
    while (m_pos < m_text.size() && separators.find(m_text[m_pos]) == std::u16string_view::npos) ++m_pos;
    *pToken = m_text.substr(start, m_pos - start);
    // Only one separator is consumed, so the next call can choose its separators afresh.
    if (m_pos < m_text.size()) ++m_pos;
    return true;
  }

 private:
  std::u16string_view m_text;
  size_t m_pos = 0;
};

// The leading number of a text, as atoi and atof read it: blanks skipped, an optional sign, then as much as
// forms a number; 0 when nothing does. Read in the C locale whatever the process's locale.
std::string NumberText(std::u16string_view token) {
  size_t i = 0;
  while (i < token.size() && (token[i] == u' ' || (token[i] >= u'\t' && token[i] <= u'\r'))) ++i;
  std::string narrow;
  // Copying stops at the first non-ASCII character. from_chars later stops at the first character
  // that cannot continue the number, so trailing text is ignored.
  for (; i < token.size() && token[i] < 0x80; ++i) narrow += char(token[i]);
  // from_chars takes no leading '+', so it is dropped. "+-5" keeps it and reads as 0, as atoi
  // does.
  if (!narrow.empty() && narrow[0] == '+' && (narrow.size() == 1 || narrow[1] != '-')) narrow.erase(0, 1);
  return narrow;
}

ULONG ParseInteger(std::u16string_view token) {
  const std::string text = NumberText(token);
  LONGLONG value = 0;
  // Too many digits saturate as strtoll does. text[0] exists because an out-of-range result needs
  // digits; text with no digits leaves 0.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    value = text[0] == '-' ? std::numeric_limits<LONGLONG>::min() : std::numeric_limits<LONGLONG>::max();
  }
  // Keeps the low 32 bits: "-1" gives 4294967295.
  return ULONG(uint64_t(value));
}

double ParseFloat(std::u16string_view token) {
  const std::string text = NumberText(token);
  double value = 0.0;
  // Any failure, out of range included, leaves 0.0, because from_chars leaves the value unmodified
  // then.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Everything but the text.
void CopyFields(TimecodeRecord* pTo, const TimecodeRecord& from) {
  pTo->inputKind = from.inputKind;
  pTo->textKind = from.textKind;
  pTo->frameRate = from.frameRate;
  pTo->nominalRate = from.nominalRate;
  pTo->dropFrame = from.dropFrame;
  pTo->referenceTime = from.referenceTime;
  pTo->frameCount = from.frameCount;
  pTo->hours = from.hours;
  pTo->minutes = from.minutes;
  pTo->seconds = from.seconds;
  pTo->frames = from.frames;
  std::memcpy(pTo->bcd, from.bcd, sizeof pTo->bcd);
}

// Two digits, for 0-99: 59 becomes 0x59.
BYTE ToBcd(ULONG value) { return BYTE((value / 10) * 16 + value % 10); }

}  // namespace

// The members are default-initialised first, so the assignment frees a null text.
TimecodeRecord::TimecodeRecord(const TimecodeRecord& other) { *this = other; }

TimecodeRecord::TimecodeRecord(TimecodeRecord&& other) noexcept { *this = std::move(other); }

TimecodeRecord& TimecodeRecord::operator=(const TimecodeRecord& other) {
  if (this == &other) return *this;
  // The copy is made before the own text is freed. A failed allocation leaves the text null while
  // the other fields are still copied.
  BSTR copy = other.text ? SysAllocStringLen(other.text, SysStringLen(other.text)) : nullptr;
  SysFreeString(text);
  CopyFields(this, other);
  text = copy;
  return *this;
}

TimecodeRecord& TimecodeRecord::operator=(TimecodeRecord&& other) noexcept {
  if (this == &other) return *this;
  SysFreeString(text);
  CopyFields(this, other);
  // Takes over the other record's BSTR; the other record keeps its fields but has no text.
  text = other.text;
  other.text = nullptr;
  return *this;
}

TimecodeRecord::~TimecodeRecord() { SysFreeString(text); }

HRESULT TimecodeConverter::Convert(TimecodeRecord* pRecord, LONG inputKind, double frameRate, LONG dropFrame,
                                   const void* pInput, LONG textKind) {
  if (!pRecord) return E_POINTER;
  // Taken before the record is cleared, so that a record may convert its own fields or text.
  TimecodeRecord fields;
  if (inputKind == TimecodeInputFields && pInput) CopyFields(&fields, *static_cast<const TimecodeRecord*>(pInput));
  std::u16string inputText;
  try {
    // A failed copy returns before the record is touched.
    if (inputKind == TimecodeInputText && pInput) inputText = TextOf(static_cast<const WCHAR*>(pInput));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  // From here on the record is reset even when Convert then fails, and it keeps the given kind,
  // rates and text kind.
  Reset(pRecord);
  pRecord->inputKind = inputKind;
  pRecord->frameRate = frameRate;
  pRecord->dropFrame = dropFrame;
  // Any nonzero flag is stored as 1, which FramesToFields and FormatText test for. Exactly 30
  // becomes 29.97; other rates keep their value.
  if (dropFrame) {
    pRecord->dropFrame = 1;
    if (frameRate == 30.0) pRecord->frameRate = kDropFrameRate;
  }
  pRecord->nominalRate = NominalRate(pRecord->frameRate);
  pRecord->textKind = textKind;

  if (inputKind < TimecodeInputNone || inputKind > TimecodeInputBcd) return E_FAIL;
  if (inputKind == TimecodeInputNone) return S_OK;
  if (!pInput) return E_POINTER;
  // For text input this checks the given rate, which ParseText may later replace.
  if (!RateUsable(pRecord->frameRate)) return E_INVALIDARG;

  switch (inputKind) {
    case TimecodeInputTime:
      // memcpy reads the input without relying on its alignment.
      std::memcpy(&pRecord->referenceTime, pInput, sizeof pRecord->referenceTime);
      // Example: 10000000 units at 25 frame/s give frame 25, then 00:00:01:00, then BCD 00 01 00
      // 00, then the text.
      TimeToFrames(pRecord);
      FramesToFields(pRecord);
      FieldsToBcd(pRecord);
      return FormatText(pRecord);
    case TimecodeInputFields:
      // Only the clock fields of the given record are used; its rate and drop flag are ignored.
      pRecord->hours = fields.hours;
      pRecord->minutes = fields.minutes;
      pRecord->seconds = fields.seconds;
      pRecord->frames = fields.frames;
      // Example with drop-frame: 00:01:00;02 gives 1800 frames, then 600600600 units.
      FieldsToFrames(pRecord);
      FramesToTime(pRecord);
      FieldsToBcd(pRecord);
      return FormatText(pRecord);
    case TimecodeInputFrames:
      std::memcpy(&pRecord->frameCount, pInput, sizeof pRecord->frameCount);
      FramesToTime(pRecord);
      FramesToFields(pRecord);
      FieldsToBcd(pRecord);
      return FormatText(pRecord);
    case TimecodeInputText:
      // ParseText reads the record's own copy of the text.
      pRecord->text = AllocText(inputText);
      if (!pRecord->text) return E_OUTOFMEMORY;
      // A bare number is a reference time, so it takes the time path.
      if (ParseText(pRecord) == 0) {
        TimeToFrames(pRecord);
        FramesToFields(pRecord);
        FieldsToBcd(pRecord);
        return FormatText(pRecord);
      }
      if (!RateUsable(pRecord->frameRate)) return E_INVALIDARG;   // a rate after the at sign
      FieldsToFrames(pRecord);
      FramesToTime(pRecord);
      FieldsToBcd(pRecord);
      // The text stays as it was given; it is not formatted again.
      return S_OK;
    case TimecodeInputBcd:
      std::memcpy(pRecord->bcd, pInput, sizeof pRecord->bcd);
      // Example: BCD 0x04 0x03 0x02 0x01 gives 01:02:03:04.
      BcdToFields(pRecord);
      FieldsToFrames(pRecord);
      FramesToTime(pRecord);
      return FormatText(pRecord);
  }
  return S_OK;
}

// Move-assigns a default record, which frees the text.
void TimecodeConverter::Reset(TimecodeRecord* pRecord) { *pRecord = TimecodeRecord(); }

// Every number, the rates included, stays as it was.
HRESULT TimecodeConverter::Clear(TimecodeRecord* pRecord) {
  SysFreeString(pRecord->text);
  pRecord->text = nullptr;
  pRecord->inputKind = TimecodeInputNone;
  return S_OK;
}

void TimecodeConverter::TimeToFrames(TimecodeRecord* pRecord) {
  // Example: 5000000 units at 25 frame/s give x = 12.5, which stays frame 12; 5000001 units give
  // 12.5000025, which becomes 13.
  const double x = double(pRecord->referenceTime) * pRecord->frameRate * 1e-7;
  const double whole = std::trunc(x);
  // Exactly half a frame stays with the earlier frame.
  pRecord->frameCount = TruncToULong(whole) + (x - whole > 0.5 ? 1 : 0);
}

void TimecodeConverter::FramesToTime(TimecodeRecord* pRecord) {
  // Uses the exact rate, not the nominal one: 30 frames at 29.97 give 10010010 units.
  pRecord->referenceTime = TruncToInt64(double(pRecord->frameCount) / pRecord->frameRate * kUnitsPerSecond);
}

void TimecodeConverter::FieldsToFrames(TimecodeRecord* pRecord) {
  const TimecodeRecord& r = *pRecord;
  // Counts with the nominal rate, so 00:00:01:00 at 29.97 is frame 30.
  ULONG count = (r.seconds + 60 * r.minutes + 3600 * r.hours) * r.nominalRate + r.frames;
  if (r.dropFrame) {
    // Two labels per minute, none in every tenth: 18 per ten minutes, 108 per hour.
    count -= 2 * (r.minutes % 10) + 18 * (r.minutes / 10) + 108 * r.hours;
  }
  // Example: 00:10:00;00 at 29.97 is 18000 labels less 18, so frame 17982.
  pRecord->frameCount = count;
}

void TimecodeConverter::FramesToFields(TimecodeRecord* pRecord) {
  const ULONG rate = pRecord->nominalRate;
  // A zero nominal rate would divide by zero, so the fields keep their old values.
  if (!NominalUsable(rate)) return;
  ULONG n = pRecord->frameCount;
  // Tests for exactly 1; Convert stores 1 for any nonzero flag.
  if (pRecord->dropFrame == 1) {
    // Exact inverse of the drop-frame count of FieldsToFrames: an hour holds six ten-minute blocks, each a full
    // first minute and nine minutes that lack their first two labels.
    const ULONG fullMinute = 60 * rate;
    // At a nominal rate of 30 these come to 1800, 1798, 17982 and 107892 frames.
    const ULONG shortMinute = fullMinute - kDroppedPerMinute;
    const ULONG tenMinutes = fullMinute + 9 * shortMinute;
    const ULONG hour = 6 * tenMinutes;
    pRecord->hours = n / hour;
    n %= hour;
    ULONG minutes = 10 * (n / tenMinutes);
    n %= tenMinutes;
    // Past the first minute of a block, each later minute starts two labels in, so 2 is added
    // back.
    if (n >= fullMinute) {
      n -= fullMinute;
      // Example: n = 1800 gives minute 1 and n = 0 + 2, so 00:01:00;02.
      minutes += n / shortMinute + 1;
      n = n % shortMinute + kDroppedPerMinute;
    }
    pRecord->minutes = minutes;
    pRecord->seconds = n / rate;
    pRecord->frames = n % rate;
    return;
  }
  // Hours are not wrapped at 24: 90000 frames at 25 give hour 1.
  pRecord->hours = n / (3600 * rate);
  pRecord->minutes = (n % (3600 * rate)) / (60 * rate);
  pRecord->seconds = (n % (60 * rate)) / rate;
  pRecord->frames = n % rate;
}

void TimecodeConverter::BcdToFields(TimecodeRecord* pRecord) {
  const BYTE* bcd = pRecord->bcd;
  // Tens digits are masked to their range, 2 bits for frames and hours and 3 for seconds and
  // minutes. Units nibbles are taken as they are, so 0x0F gives 15.
  pRecord->frames = ((bcd[0] >> 4) & 0x3) * 10 + (bcd[0] & 0xF);
  pRecord->seconds = ((bcd[1] >> 4) & 0x7) * 10 + (bcd[1] & 0xF);
  pRecord->minutes = ((bcd[2] >> 4) & 0x7) * 10 + (bcd[2] & 0xF);
  pRecord->hours = ((bcd[3] >> 4) & 0x3) * 10 + (bcd[3] & 0xF);
}

void TimecodeConverter::FieldsToBcd(TimecodeRecord* pRecord) {
  pRecord->bcd[0] = ToBcd(pRecord->frames);
  pRecord->bcd[1] = ToBcd(pRecord->seconds);
  pRecord->bcd[2] = ToBcd(pRecord->minutes);
  pRecord->bcd[3] = ToBcd(pRecord->hours);
}

HRESULT TimecodeConverter::FormatText(TimecodeRecord* pRecord) {
  SysFreeString(pRecord->text);
  pRecord->text = nullptr;

  const TimecodeRecord& r = *pRecord;
  // Drop-frame puts ';' only before the frames.
  const char separator = r.dropFrame == 1 ? ';' : ':';
  const int h = int(r.hours), m = int(r.minutes), s = int(r.seconds), f = int(r.frames);
  // Seconds with the frames as a fraction: 3 s and 4 frames at 25 give 3.160.
  const double secondsAndFrames = r.seconds + (r.nominalRate ? double(r.frames) / r.nominalRate : 0.0);
  char buffer[160];
  int length;
  switch (r.textKind) {
    case TimecodeTextFrames:
      length = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d%c%02d", h, m, s, separator, f);
      break;
    case TimecodeTextSeconds:
      // The width 2 is only a minimum, so the seconds show as 3.160 with no leading zero.
      length = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02.3f", h, m, secondsAndFrames);
      break;
    case TimecodeTextFramesAndRate:
      length = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d%c%02d@%2.2f", h, m, s, separator, f,
                             r.frameRate);
      break;
    case TimecodeTextSecondsAndRate:
      length = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02.3f@%2.2f", h, m, secondsAndFrames, r.frameRate);
      break;
    // An unknown text kind leaves the text null and still succeeds.
    default:
      return S_OK;
  }
  // A failed or truncated format gives E_FAIL with the old text already freed.
  if (length < 0 || size_t(length) >= sizeof buffer) return E_FAIL;
  WCHAR wide[sizeof buffer];
  std::copy(buffer, buffer + length, wide);   // the formats give ASCII only
  pRecord->text = AllocText({wide, size_t(length)});
  return pRecord->text ? S_OK : E_OUTOFMEMORY;
}

int TimecodeConverter::ParseText(TimecodeRecord* pRecord) {
  TimecodeRecord& r = *pRecord;
  // Everything but the rates is reset before reading, so a null text reads as a zero clock.
  r.dropFrame = 0;
  r.hours = r.minutes = r.seconds = r.frames = 0;
  if (!r.text) return 1;
  const std::u16string_view text = TextOf(r.text);

  // A ';' anywhere makes the text drop-frame at 29.97, with a nominal rate of 30.
  if (text.find(u';') != text.npos) {
    r.dropFrame = 1;
    r.frameRate = kDropFrameRate;
    r.nominalRate = NominalRate(kDropFrameRate);
  }

  CTokenizer tokens(text);
  std::u16string_view token;
  const size_t dot = text.find(u'.');
  const size_t at = text.find(u'@');
  // A dot before any '@' selects seconds with a fraction.
  if (dot != text.npos && (at == text.npos || dot < at)) {
    // Seconds with a fraction: 00:00:01.5, optionally followed by @rate.
    if (!tokens.Next(u":;", &token)) return 1;
    r.hours = ParseInteger(token);
    if (!tokens.Next(u":;", &token)) return 1;
    r.minutes = ParseInteger(token);
    // The '@' after the seconds is consumed here, so the next token is the rate.
    if (!tokens.Next(u":;@", &token)) return 1;
    const double seconds = ParseFloat(token);
    r.seconds = TruncToULong(seconds);
    // A rate after '@' replaces the frame rate and clears any drop flag that a ';' set.
    if (tokens.Next(u"@", &token)) {
      r.frameRate = ParseFloat(token);
      r.dropFrame = 0;
      r.nominalRate = NominalRate(r.frameRate);
    }
    // The fraction becomes frames at the nominal rate: "00:00:01.5@25" gives 1 s and 12 frames.
    r.frames = TruncToULong(r.nominalRate * (seconds - std::trunc(seconds)));
    return 1;
  }

  // With no colon, the whole text is a number of 100 ns units.
  if (text.find(u':') == text.npos) {
    // Read as a float and truncated, so "1e7" is one second.
    r.referenceTime = TruncToInt64(ParseFloat(text));
    return 0;
  }

  // Clock form: 00:00:10:00 or 00:00:10;00, optionally followed by @rate.
  ULONG* clock[4] = {&r.hours, &r.minutes, &r.seconds, &r.frames};
  for (int i = 0; i < 4; ++i) {
    // The fourth token may end at '@', which is consumed so that the rate follows. With fewer than
    // four tokens, the remaining fields stay zero.
    if (!tokens.Next(i < 3 ? u":;" : u":;@", &token)) return 1;
    *clock[i] = ParseInteger(token);
  }
  // Drop-frame text keeps 29.97 whatever rate follows it.
  if (tokens.Next(u"@", &token) && r.dropFrame == 0) {
    // Example: "00:00:10:00@25" gives 10 s at rate 25 and nominal rate 25; Convert then counts 250
    // frames.
    r.frameRate = ParseFloat(token);
    r.nominalRate = NominalRate(r.frameRate);
  }
  return 1;
}

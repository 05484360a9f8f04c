// KEMU stream and file format: stream header, frame headers, meta pairs and the fail record.
//
// A KEMU stream is "KEMU", a big-endian stream header length, the stream header, then frames, each a
// big-endian header length word, the header and the payload. All numbers are big-endian; type tags and
// codes are four ASCII bytes in reading order.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

// A type tag or code as the big-endian word its four bytes form, so that "vide" reads as 0x76696465.
constexpr DWORD KEMUFourCC(const char (&text)[5]) {
  return (DWORD)(BYTE)text[0] << 24 | (DWORD)(BYTE)text[1] << 16 | (DWORD)(BYTE)text[2] << 8 | (DWORD)(BYTE)text[3];
}

constexpr DWORD KEMU_MAGIC = KEMUFourCC("KEMU");

constexpr DWORD KEMU_TYPE_VIDEO = KEMUFourCC("vide");
constexpr DWORD KEMU_TYPE_AUDIO = KEMUFourCC("audi");
constexpr DWORD KEMU_TYPE_META = KEMUFourCC("meta");
constexpr DWORD KEMU_TYPE_FAIL = KEMUFourCC("fail");

// Audio sample formats, the format code of an audio frame. Channels are interleaved.
constexpr DWORD KEMU_AUDIO_P16_BE = KEMUFourCC("p16S");
constexpr DWORD KEMU_AUDIO_P16_LE = KEMUFourCC("p16s");
constexpr DWORD KEMU_AUDIO_P24_BE = KEMUFourCC("p24S");
constexpr DWORD KEMU_AUDIO_P24_LE = KEMUFourCC("p24s");
constexpr DWORD KEMU_AUDIO_F32_BE = KEMUFourCC("f32b");
constexpr DWORD KEMU_AUDIO_F32_LE = KEMUFourCC("f32l");

// Values of the "fail" pair of a fail record.
constexpr DWORD KEMU_FAIL_DISK = KEMUFourCC("disk");
constexpr DWORD KEMU_FAIL_CONNECTION = KEMUFourCC("cnct");

// Stream versions: 2 adds meta pairs per track and per frame, 3 global meta pairs.
constexpr DWORD KEMU_VERSION_TRACK_PAIRS = 2;
constexpr DWORD KEMU_VERSION_GLOBAL_PAIRS = 3;

// Frame header bytes after the length word up to the pair list: flag byte, type, format, sequence and
// three 64-bit values.
constexpr DWORD KEMU_FRAME_FIXED_SIZE = 37;
constexpr DWORD KEMU_VIDEO_PARAMS_SIZE = 28;
constexpr DWORD KEMU_AUDIO_PARAMS_SIZE = 20;

// A fail record written with stream version 2: 4 length bytes and a header of 61.
constexpr DWORD KEMU_FAIL_RECORD_SIZE = 65;

// Failure of the parsers: the data's lengths run past the bytes given.
constexpr HRESULT KEMU_E_TRUNCATED = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

class CKEMUMetaPair;
using CKEMUMetaPairList = std::vector<CKEMUMetaPair>;

// One name/value pair; names and values are byte strings without terminator. Copies of a pair share
// its buffers, which go when the last copy goes.
class CKEMUMetaPair {
 public:
  CKEMUMetaPair() = default;
  CKEMUMetaPair(const void* pName, DWORD nameLength, const void* pValue, DWORD valueLength);

  const BYTE* Name() const { return m_pName.get(); }
  const BYTE* Value() const { return m_pValue.get(); }
  bool NameBeginsWith(const void* pPrefix, DWORD length) const;
  bool ValueBeginsWith(const void* pPrefix, DWORD length) const;

  static void CopyList(CKEMUMetaPairList& target, const CKEMUMetaPairList& source);
  static void FreeList(CKEMUMetaPairList& list);

  DWORD m_nameLength = 0;
  DWORD m_valueLength = 0;
  std::shared_ptr<const BYTE[]> m_pName;
  std::shared_ptr<const BYTE[]> m_pValue;
};

// A track descriptor of the stream header. A track of a type other than video or audio keeps its tag
// and code only.
class CKEMUTrack {
 public:
  bool IsVideo() const { return m_type == KEMU_TYPE_VIDEO; }
  bool IsAudio() const { return m_type == KEMU_TYPE_AUDIO; }

  DWORD m_type = 0;
  DWORD m_fourCC = 0;   // for video the codec code; for audio not read

  DWORD m_width = 0;
  DWORD m_height = 0;
  float m_aspectNumerator = 0;
  float m_aspectDenominator = 0;   // readers use its whole part
  double m_frameRate = 0;
  DWORD m_videoLastWord = 0;       // kept, not used

  DWORD m_channels = 0;
  DWORD m_audioSecondWord = 0;     // kept, not used
  DWORD m_bytesPerSample = 0;
  double m_sampleRate = 0;

  CKEMUMetaPairList m_pairs;
};

// The header of one frame. The stream version decides whether the pair list is read and written.
class CKEMUFrameHeader {
 public:
  // Parses the cbHeader header bytes that follow a frame's length word. Refuses a header whose fields
  // run past cbHeader; bytes left over after the fields are ignored. On failure the header is empty.
  HRESULT Parse(const BYTE* pHeader, DWORD cbHeader, DWORD* pPayloadLength);

  // The header length word Write puts first: the bytes of the header after that word.
  DWORD HeaderLength() const;

  // Writes the length word and the header (not the payload); returns the bytes written, HeaderLength()
  // + 4, or 0 when they do not fit into cbBuffer.
  DWORD Write(BYTE* pBuffer, DWORD cbBuffer) const;

  bool IsVideo() const { return m_type == KEMU_TYPE_VIDEO; }
  bool IsAudio() const { return m_type == KEMU_TYPE_AUDIO; }

  BYTE m_flag = 0;                 // carried, not used; 0 in a fail record
  DWORD m_type = 0;
  DWORD m_format = 0;              // codec code for video, sample format for audio
  DWORD m_sequence = 0;            // one more for each video frame
  ULONGLONG m_values[3] = {};      // carried, not used
  DWORD m_payloadLength = 0;
  DWORD m_videoWord = 0;           // copied as is, not used
  DWORD m_timecode = 0;            // hours, minutes, seconds, drop flag and frames from the top; 0: none
  DWORD m_audioWords[2] = {};      // carried, not used
  CKEMUMetaPairList m_pairs;
  DWORD m_streamVersion = 2;
};

// The stream header with the tracks in stream order, the current frame header and the global pairs.
class CKEMUHeader {
 public:
  // Parses the cbHeader bytes of a stream header and gives the frame header the stream's version.
  // Refuses a header whose fields run past cbHeader and then keeps what it held before.
  // *pcbUsed (optional) gets the bytes the fields took.
  HRESULT ParseStreamHeader(const BYTE* pHeader, DWORD cbHeader, DWORD* pcbUsed = nullptr);

  DWORD m_version = 2;
  std::vector<CKEMUTrack> m_tracks;
  CKEMUFrameHeader m_frameHeader;
  CKEMUMetaPairList m_pairs;
};

// A recording that was cut short ends with a fail record: a frame of type and format "fail" whose one
// pair "fail" says why ("disk": the recorder fell behind the disk; "cnct": the connection was lost).
struct KEMUFailRecord {
  // Makes header the fail record for reason (KEMU_FAIL_DISK or KEMU_FAIL_CONNECTION), stream version 2.
  static void Build(CKEMUFrameHeader& header, DWORD reason);

  // True when a parsed frame ends the stream as a fail record: payload length 0 and a pair whose name
  // begins with "fail", whatever the frame type. *pCode gets the capture code of the last such pair
  // whose value names one ("cnct": E_CAPTURE_DISCONNECTED, "disk": E_CAPTURE_DISK_TOO_SLOW), else S_OK.
  static bool Find(const CKEMUFrameHeader& frame, HRESULT* pCode);

  // The capture code of one "fail" pair's value, S_OK for a value that names none.
  static HRESULT PairCode(const CKEMUMetaPair& pair);
};

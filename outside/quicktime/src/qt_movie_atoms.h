// The atoms of a movie resource as a tree: one small type per atom with its fields, each computing its size
// from its content. A tree is written once, into a buffer of its computed size. The 32/64-bit choices are
// made here: the header form (qt_atom_io.h), version 1 headers for durations past 32 bits, 'co64' for chunk
// offsets past 32 bits.
#pragma once

#include "qt_atom_io.h"

#include <memory>
#include <string>
#include <vector>

class CAtom {
 public:
  explicit CAtom(OSType type) : m_type(type) {}
  virtual ~CAtom() = default;
  CAtom(const CAtom&) = delete;
  CAtom& operator=(const CAtom&) = delete;

  virtual OSType Type() const { return m_type; }
  virtual uint64_t PayloadSize() const = 0;
  virtual void WritePayload(CAtomWriter& out) const = 0;

  uint64_t Size() const;
  void Write(CAtomWriter& out) const;
  // The whole atom as bytes; false if it would not fit in memory.
  bool Serialize(std::vector<uint8_t>* bytes) const;

 private:
  OSType m_type;
};

using AtomPtr = std::unique_ptr<CAtom>;

class CContainerAtom : public CAtom {
 public:
  using CAtom::CAtom;
  CContainerAtom& Add(AtomPtr child);
  uint64_t PayloadSize() const override;
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<AtomPtr> m_children;
};

// An atom whose payload is given as bytes.
class CRawAtom : public CAtom {
 public:
  CRawAtom(OSType type, std::vector<uint8_t> payload) : CAtom(type), m_payload(std::move(payload)) {}
  uint64_t PayloadSize() const override { return m_payload.size(); }
  void WritePayload(CAtomWriter& out) const override { out.Bytes(m_payload); }

 private:
  std::vector<uint8_t> m_payload;
};

struct MovieHeaderFields {
  uint32_t creationTime = 0;
  uint32_t modificationTime = 0;
  uint32_t timeScale = 600;
  uint64_t duration = 0;
  Fixed preferredRate = fixed1;
  ShortFixed preferredVolume = 0x100;
  MatrixRecord matrix{};
  uint32_t nextTrackID = 1;
};

class CMovieHeaderAtom : public CAtom {
 public:
  explicit CMovieHeaderAtom(const MovieHeaderFields& fields) : CAtom(FourCC("mvhd")), m_fields(fields) {}
  uint64_t PayloadSize() const override;
  void WritePayload(CAtomWriter& out) const override;

 private:
  bool Long() const { return m_fields.duration > UINT32_MAX; }
  MovieHeaderFields m_fields;
};

struct TrackHeaderFields {
  uint32_t flags = 0;   // 1 enabled, 2 in movie, 4 in preview, 8 in poster
  uint32_t creationTime = 0;
  uint32_t modificationTime = 0;
  uint32_t trackID = 0;
  uint64_t duration = 0;
  int16_t layer = 0;
  int16_t alternateGroup = 0;
  ShortFixed volume = 0;
  MatrixRecord matrix{};
  Fixed width = 0;
  Fixed height = 0;
};

class CTrackHeaderAtom : public CAtom {
 public:
  explicit CTrackHeaderAtom(const TrackHeaderFields& fields) : CAtom(FourCC("tkhd")), m_fields(fields) {}
  uint64_t PayloadSize() const override;
  void WritePayload(CAtomWriter& out) const override;

 private:
  bool Long() const { return m_fields.duration > UINT32_MAX; }
  TrackHeaderFields m_fields;
};

struct EditEntry {
  uint64_t trackDuration = 0;
  int64_t mediaTime = 0;
  Fixed rate = fixed1;
};

class CEditListAtom : public CAtom {
 public:
  explicit CEditListAtom(std::vector<EditEntry> edits);
  uint64_t PayloadSize() const override { return 8 + (m_long ? 20 : 12) * uint64_t{m_edits.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<EditEntry> m_edits;
  bool m_long;
};

class CLoadSettingsAtom : public CAtom {
 public:
  CLoadSettingsAtom(int32_t preloadTime, int32_t preloadDuration, int32_t preloadFlags, int32_t defaultHints)
      : CAtom(FourCC("load")), m_values{preloadTime, preloadDuration, preloadFlags, defaultHints} {}
  uint64_t PayloadSize() const override { return 16; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  int32_t m_values[4];
};

// One reference type of a 'tref': the referenced track IDs.
class CTrackReferenceTypeAtom : public CAtom {
 public:
  CTrackReferenceTypeAtom(OSType type, std::vector<uint32_t> ids) : CAtom(type), m_ids(std::move(ids)) {}
  uint64_t PayloadSize() const override { return 4 * uint64_t{m_ids.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<uint32_t> m_ids;
};

struct MediaHeaderFields {
  uint32_t creationTime = 0;
  uint32_t modificationTime = 0;
  uint32_t timeScale = 600;
  uint64_t duration = 0;
  uint16_t language = 0;
  uint16_t quality = 0;
};

class CMediaHeaderAtom : public CAtom {
 public:
  explicit CMediaHeaderAtom(const MediaHeaderFields& fields) : CAtom(FourCC("mdhd")), m_fields(fields) {}
  uint64_t PayloadSize() const override;
  void WritePayload(CAtomWriter& out) const override;

 private:
  bool Long() const { return m_fields.duration > UINT32_MAX; }
  MediaHeaderFields m_fields;
};

// 'hdlr': the component type ('mhlr' media handler, 'dhlr' data handler), subtype and a Pascal-string name.
class CHandlerAtom : public CAtom {
 public:
  CHandlerAtom(OSType componentType, OSType subType, std::string name)
      : CAtom(FourCC("hdlr")), m_componentType(componentType), m_subType(subType), m_name(std::move(name)) {}
  uint64_t PayloadSize() const override { return 24 + 1 + uint64_t{m_name.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  OSType m_componentType;
  OSType m_subType;
  std::string m_name;   // at most 255 bytes
};

class CVideoMediaHeaderAtom : public CAtom {
 public:
  CVideoMediaHeaderAtom() : CAtom(FourCC("vmhd")) {}
  uint64_t PayloadSize() const override { return 12; }
  void WritePayload(CAtomWriter& out) const override;
};

class CSoundMediaHeaderAtom : public CAtom {
 public:
  CSoundMediaHeaderAtom() : CAtom(FourCC("smhd")) {}
  uint64_t PayloadSize() const override { return 8; }
  void WritePayload(CAtomWriter& out) const override;
};

// 'gmin' of a base media header.
class CBaseMediaInfoAtom : public CAtom {
 public:
  CBaseMediaInfoAtom() : CAtom(FourCC("gmin")) {}
  uint64_t PayloadSize() const override { return 16; }
  void WritePayload(CAtomWriter& out) const override;
};

struct TimecodeDisplayFields {
  int16_t font = 0;
  int16_t face = 0;
  int16_t size = 12;
  RGBColor foreColor{};
  RGBColor backColor{};
  std::string fontName;   // at most 255 bytes
};

class CTimecodeMediaInfoAtom : public CAtom {
 public:
  explicit CTimecodeMediaInfoAtom(TimecodeDisplayFields fields) : CAtom(FourCC("tcmi")), m_fields(std::move(fields)) {}
  uint64_t PayloadSize() const override { return 4 + 8 + 12 + 1 + uint64_t{m_fields.fontName.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  TimecodeDisplayFields m_fields;
};

// 'dref': entries as atoms (type, version and flags, data); flags 1 marks a reference to the movie's own file.
struct DataRefEntry {
  OSType type = 0;
  uint32_t versionFlags = 0;
  std::vector<uint8_t> data;
};

class CDataReferenceAtom : public CAtom {
 public:
  explicit CDataReferenceAtom(std::vector<DataRefEntry> entries) : CAtom(FourCC("dref")), m_entries(std::move(entries)) {}
  uint64_t PayloadSize() const override;
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<DataRefEntry> m_entries;
};

// 'stsd': the entries are whole sample descriptions in file byte order, each starting with its size.
class CSampleDescriptionAtom : public CAtom {
 public:
  explicit CSampleDescriptionAtom(std::vector<std::vector<uint8_t>> entries)
      : CAtom(FourCC("stsd")), m_entries(std::move(entries)) {}
  uint64_t PayloadSize() const override;
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<std::vector<uint8_t>> m_entries;
};

// A table of (count, value) pairs: 'stts' (value a duration) and 'ctts' (value a display offset; version 1
// when one is negative).
class CCountValueTableAtom : public CAtom {
 public:
  struct Entry {
    uint32_t count;
    int64_t value;
  };
  CCountValueTableAtom(OSType type, std::vector<Entry> entries) : CAtom(type), m_entries(std::move(entries)) {}
  // Run-length entries of the values, one per sample run.
  void Append(uint32_t count, int64_t value);
  uint64_t PayloadSize() const override { return 8 + 8 * uint64_t{m_entries.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<Entry> m_entries;
};

// A list of sample numbers: 'stss' and 'stps'.
class CSampleNumberListAtom : public CAtom {
 public:
  CSampleNumberListAtom(OSType type, std::vector<uint32_t> numbers) : CAtom(type), m_numbers(std::move(numbers)) {}
  uint64_t PayloadSize() const override { return 8 + 4 * uint64_t{m_numbers.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<uint32_t> m_numbers;
};

class CSampleToChunkAtom : public CAtom {
 public:
  struct Entry {
    uint32_t firstChunk;
    uint32_t samplesPerChunk;
    uint32_t description;
  };
  explicit CSampleToChunkAtom(std::vector<Entry> entries) : CAtom(FourCC("stsc")), m_entries(std::move(entries)) {}
  uint64_t PayloadSize() const override { return 8 + 12 * uint64_t{m_entries.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<Entry> m_entries;
};

// 'stsz': one size for count samples, or the size of each.
class CSampleSizeAtom : public CAtom {
 public:
  CSampleSizeAtom(uint32_t constantSize, uint32_t count, std::vector<uint32_t> sizes)
      : CAtom(FourCC("stsz")), m_constantSize(constantSize), m_count(count), m_sizes(std::move(sizes)) {}
  uint64_t PayloadSize() const override { return 12 + 4 * uint64_t{m_sizes.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  uint32_t m_constantSize;
  uint32_t m_count;
  std::vector<uint32_t> m_sizes;
};

// 'stco', or 'co64' once an offset needs more than 32 bits.
class CChunkOffsetAtom : public CAtom {
 public:
  explicit CChunkOffsetAtom(std::vector<uint64_t> offsets);
  OSType Type() const override { return m_long ? FourCC("co64") : FourCC("stco"); }
  uint64_t PayloadSize() const override { return 8 + (m_long ? 8 : 4) * uint64_t{m_offsets.size()}; }
  void WritePayload(CAtomWriter& out) const override;

 private:
  std::vector<uint64_t> m_offsets;
  bool m_long;
};

// The header of an 'mdat' holding payloadSize bytes (the bytes themselves go to the file apart).
std::vector<uint8_t> MediaDataHeader(uint64_t payloadSize);

#include "qt_movie_resource.h"

#include "qt_atom_io.h"
#include "qt_description_bytes.h"
#include "qt_movie_atoms.h"
#include "quicktime/qt_datahandler.h"
#include "quicktime/qt_descriptions.h"
#include "quicktime/qt_samples.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// ---------------------------------------------------------------------------------------------------------
// Writing

const char* HandlerName(OSType mediaType) {
  if (mediaType == VideoMediaType) return "Video Media Handler";
  if (mediaType == SoundMediaType) return "Sound Media Handler";
  if (mediaType == TimeCodeMediaType) return "Time Code Media Handler";
  return "Media Handler";
}

template <class T, class... Args>
AtomPtr Make(Args&&... args) {
  return AtomPtr(new T(std::forward<Args>(args)...));
}

AtomPtr Container(const char (&type)[5]) { return Make<CContainerAtom>(FourCC(type)); }

CContainerAtom& AsContainer(AtomPtr& atom) { return static_cast<CContainerAtom&>(*atom); }

struct MediaDataRefs {
  std::vector<DataRefEntry> entries;
  std::vector<uint16_t> fileIndex;   // by the media's reference number - 1: its number in 'dref'
};

OSErr MakeDataRefs(const MediaRecord& media, const std::string& path, MediaDataRefs* refs) {
  std::vector<bool> used(media.dataRefs.size(), false);
  for (const SampleRun& run : media.runs) {
    if (run.source == 0) return paramErr;
    if (run.source > media.dataRefs.size()) return badDataRefIndex;
    used[run.source - 1] = true;
  }
  refs->fileIndex.assign(media.dataRefs.size(), 1);
  int selfIndex = 0;
  for (size_t i = 0; i < media.dataRefs.size(); ++i) {
    const DataRefRecord& ref = media.dataRefs[i];
    if (ref.path.empty()) {
      refs->entries.push_back(DataRefEntry{ref.type, ref.versionFlags, ref.raw});
      refs->fileIndex[i] = static_cast<uint16_t>(refs->entries.size());
    } else if (ref.path == path) {
      if (!selfIndex) {
        refs->entries.push_back(DataRefEntry{kAliasDataHandlerType, 1, {}});
        selfIndex = static_cast<int>(refs->entries.size());
      }
      refs->fileIndex[i] = static_cast<uint16_t>(selfIndex);
    } else if (used[i]) {
      return couldNotResolveDataRef;
    }
  }
  if (refs->entries.empty()) refs->entries.push_back(DataRefEntry{kAliasDataHandlerType, 1, {}});
  if (refs->entries.size() > UINT16_MAX) return badDataRefIndex;
  return noErr;
}

OSErr MakeSampleDescriptions(const TrackRecord& track, const MediaDataRefs& refs, AtomPtr* stsd) {
  const MediaRecord& media = *track.media;
  // Readers refuse a whole movie for one track without a sample description.
  if (media.descriptions.empty()) return invalidSampleDescription;
  // Every sample of a description lies in one data reference: the description's.
  std::vector<uint32_t> source(media.descriptions.size(), 0);
  for (const SampleRun& run : media.runs) {
    if (run.description == 0 || run.description > source.size()) return invalidSampleDescIndex;
    uint32_t& s = source[run.description - 1];
    if (s != 0 && s != run.source) return invalidSampleDescription;
    s = run.source;
  }
  std::vector<uint8_t> layout;
  if (media.type == SoundMediaType && !track.channelLayout.empty()) layout = ChannelLayoutAtom(track.channelLayout);
  std::vector<std::vector<uint8_t>> entries;
  for (size_t i = 0; i < media.descriptions.size(); ++i) {
    const std::vector<uint8_t>& native = media.descriptions[i];
    const uint16_t refIndex = source[i] ? refs.fileIndex[source[i] - 1] : 1;
    // The layout joins sound descriptions that have extensions (version 1 and 2).
    std::span<const uint8_t> extra;
    if (!layout.empty() && native.size() >= sizeof(SoundDescription) &&
        reinterpret_cast<const SoundDescription*>(native.data())->version >= 1)
      extra = layout;
    std::vector<uint8_t> file;
    if (!DescriptionToFile(media.type, native, refIndex, extra, &file)) return invalidSampleDescription;
    entries.push_back(std::move(file));
  }
  *stsd = Make<CSampleDescriptionAtom>(std::move(entries));
  return noErr;
}

OSErr MakeSampleTable(const TrackRecord& track, const MediaDataRefs& refs, AtomPtr* stbl) {
  const MediaRecord& media = *track.media;
  if (media.SampleCount() > std::numeric_limits<uint32_t>::max()) return invalidSampleTable;
  *stbl = Container("stbl");
  AtomPtr stsd;
  if (const OSErr error = MakeSampleDescriptions(track, refs, &stsd)) return error;
  AsContainer(*stbl).Add(std::move(stsd));

  auto stts = std::make_unique<CCountValueTableAtom>(FourCC("stts"), std::vector<CCountValueTableAtom::Entry>{});
  auto ctts = std::make_unique<CCountValueTableAtom>(FourCC("ctts"), std::vector<CCountValueTableAtom::Entry>{});
  bool anyOffset = false, anyNotSync = false, anyPartial = false, sameSize = true;
  for (const SampleRun& run : media.runs) {
    stts->Append(run.count, run.duration);
    ctts->Append(run.count, run.displayOffset);
    anyOffset |= run.displayOffset != 0;
    anyNotSync |= (run.flags & 1) != 0;
    anyPartial |= (run.flags & 0x10000) != 0;
    sameSize &= run.size == media.runs.front().size;
  }
  std::vector<uint32_t> sync, partial, sizes;
  std::vector<CSampleToChunkAtom::Entry> chunks;
  std::vector<uint64_t> offsets;
  uint32_t sample = 1, inChunk = 0;
  const SampleRun* previous = nullptr;
  auto closeChunk = [&](uint32_t description) {
    if (inChunk == 0) return;
    if (chunks.empty() || chunks.back().samplesPerChunk != inChunk || chunks.back().description != description)
      chunks.push_back({static_cast<uint32_t>(offsets.size()), inChunk, description});
    inChunk = 0;
  };
  for (const SampleRun& run : media.runs) {
    if (run.count == 0) continue;
    const bool continues = previous && previous->source == run.source && previous->description == run.description &&
                           previous->offset + uint64_t{previous->count} * previous->size == run.offset &&
                           uint64_t{inChunk} + run.count <= std::numeric_limits<uint32_t>::max();
    if (!continues) {
      if (previous) closeChunk(previous->description);
      offsets.push_back(run.offset);
    }
    inChunk += run.count;
    for (uint32_t k = 0; k < run.count && (anyNotSync || anyPartial || !sameSize); ++k) {
      if (anyNotSync && !(run.flags & 1)) sync.push_back(sample + k);
      if ((run.flags & 0x10000) && (run.flags & 1)) partial.push_back(sample + k);
      if (!sameSize) sizes.push_back(run.size);
    }
    sample += run.count;
    previous = &run;
  }
  if (previous) closeChunk(previous->description);
  const uint32_t count = sample - 1;

  AsContainer(*stbl).Add(std::move(stts));
  if (anyOffset) AsContainer(*stbl).Add(std::move(ctts));
  if (anyNotSync) AsContainer(*stbl).Add(Make<CSampleNumberListAtom>(FourCC("stss"), std::move(sync)));
  if (!partial.empty()) AsContainer(*stbl).Add(Make<CSampleNumberListAtom>(FourCC("stps"), std::move(partial)));
  AsContainer(*stbl).Add(Make<CSampleToChunkAtom>(std::move(chunks)));
  const uint32_t constantSize = sameSize && !media.runs.empty() ? media.runs.front().size : 0;
  AsContainer(*stbl).Add(Make<CSampleSizeAtom>(constantSize, count, std::move(sizes)));
  AsContainer(*stbl).Add(Make<CChunkOffsetAtom>(std::move(offsets)));
  return noErr;
}

AtomPtr MakeMediaInfoHeader(const MediaRecord& media) {
  if (media.type == VideoMediaType) return Make<CVideoMediaHeaderAtom>();
  if (media.type == SoundMediaType) return Make<CSoundMediaHeaderAtom>();
  AtomPtr gmhd = Container("gmhd");
  AsContainer(gmhd).Add(Make<CBaseMediaInfoAtom>());
  if (media.type == TimeCodeMediaType) {
    const TCTextOptions& o = media.handler.textOptions;
    AtomPtr tmcd = Container("tmcd");
    AsContainer(tmcd).Add(Make<CTimecodeMediaInfoAtom>(
        TimecodeDisplayFields{o.txFont, o.txFace, o.txSize, o.foreColor, o.backColor, media.handler.fontName}));
    AsContainer(gmhd).Add(std::move(tmcd));
  }
  return gmhd;
}

OSErr MakeMedia(const TrackRecord& track, const std::string& path, uint32_t now, AtomPtr* mdia) {
  const MediaRecord& media = *track.media;
  MediaDataRefs refs;
  if (const OSErr error = MakeDataRefs(media, path, &refs)) return error;
  AtomPtr stbl;
  if (const OSErr error = MakeSampleTable(track, refs, &stbl)) return error;

  AtomPtr dinf = Container("dinf");
  AsContainer(dinf).Add(Make<CDataReferenceAtom>(std::move(refs.entries)));
  AtomPtr minf = Container("minf");
  AsContainer(minf)
      .Add(MakeMediaInfoHeader(media))
      .Add(Make<CHandlerAtom>(FourCC("dhlr"), kAliasDataHandlerType, "Alias Data Handler"))
      .Add(std::move(dinf))
      .Add(std::move(stbl));
  const int64_t duration = media.Duration();
  *mdia = Container("mdia");
  AsContainer(*mdia)
      .Add(Make<CMediaHeaderAtom>(MediaHeaderFields{media.creationTime, now, static_cast<uint32_t>(media.timeScale),
                                                    static_cast<uint64_t>(std::max<int64_t>(duration, 0)),
                                                    media.language, media.quality}))
      .Add(Make<CHandlerAtom>(FourCC("mhlr"), media.type, HandlerName(media.type)))
      .Add(std::move(minf));
  return noErr;
}

OSErr MakeTrack(const TrackRecord& track, const std::string& path, uint32_t now, AtomPtr* trak) {
  if (!track.media) return invalidMedia;
  AtomPtr mdia;
  if (const OSErr error = MakeMedia(track, path, now, &mdia)) return error;
  *trak = Container("trak");
  TrackHeaderFields header;
  header.flags = (track.headerFlags & ~1u) | (track.enabled ? 1u : 0u);
  header.creationTime = track.creationTime;
  header.modificationTime = now;
  header.trackID = track.id;
  header.duration = static_cast<uint64_t>(std::max<int64_t>(track.Duration(), 0));
  header.layer = track.layer;
  header.alternateGroup = track.alternateGroup;
  header.volume = track.volume;
  header.matrix = track.matrix;
  header.width = track.width;
  header.height = track.height;
  AsContainer(*trak).Add(Make<CTrackHeaderAtom>(header));
  if (!track.edits.empty()) {
    std::vector<EditEntry> edits;
    for (const EditRecord& e : track.edits)
      edits.push_back(EditEntry{static_cast<uint64_t>(std::max<int64_t>(e.trackDuration, 0)), e.mediaTime, e.rate});
    AtomPtr edts = Container("edts");
    AsContainer(edts).Add(Make<CEditListAtom>(std::move(edits)));
    AsContainer(*trak).Add(std::move(edts));
  }
  if (track.load.set)
    AsContainer(*trak).Add(Make<CLoadSettingsAtom>(track.load.preloadTime, track.load.preloadDuration,
                                                   track.load.preloadFlags, track.load.defaultHints));
  if (std::any_of(track.references.begin(), track.references.end(),
                  [](const TrackReferenceRecord& r) { return !r.trackIDs.empty(); })) {
    AtomPtr tref = Container("tref");
    for (const TrackReferenceRecord& r : track.references)
      if (!r.trackIDs.empty()) AsContainer(tref).Add(Make<CTrackReferenceTypeAtom>(r.type, r.trackIDs));
    AsContainer(*trak).Add(std::move(tref));
  }
  AsContainer(*trak).Add(std::move(mdia));
  for (const RawAtom& raw : track.otherAtoms) AsContainer(*trak).Add(Make<CRawAtom>(raw.type, raw.payload));
  return noErr;
}

// ---------------------------------------------------------------------------------------------------------
// Reading

// The children of a container payload, each with a reader over its payload.
struct Child {
  OSType type;
  CAtomReader payload;
};

bool ReadChildren(CAtomReader in, std::vector<Child>* children) {
  children->clear();
  while (in.Left() >= 8) {
    AtomHeader header;
    if (!ReadAtomHeader(in, &header)) return false;
    children->push_back(Child{header.type, in.Sub(static_cast<size_t>(header.payloadSize))});
  }
  // Up to 7 bytes of padding after the last child (a 4-byte terminator in some files) are left alone.
  return in.Ok();
}

const Child* FindChild(const std::vector<Child>& children, OSType type) {
  for (const Child& c : children)
    if (c.type == type) return &c;
  return nullptr;
}

std::vector<uint8_t> Rest(CAtomReader& in) {
  const auto bytes = in.Take(in.Left());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void ReadMatrix(CAtomReader& in, MatrixRecord* m) {
  for (auto& row : m->matrix)
    for (Fixed& value : row) value = in.S32();
}

// Version 0 or 1 header times: creation, modification, time scale, duration.
bool ReadTimes(CAtomReader& in, uint32_t* creation, uint32_t* timeScale, uint64_t* duration) {
  const uint8_t version = static_cast<uint8_t>(in.U32() >> 24);
  if (version > 1) return false;
  if (version == 1) {
    *creation = static_cast<uint32_t>(in.U64());
    in.U64();
    *timeScale = in.U32();
    *duration = in.U64();
  } else {
    *creation = in.U32();
    in.U32();
    *timeScale = in.U32();
    *duration = in.U32();
  }
  return in.Ok();
}

std::string ReadPascalString(CAtomReader& in) {
  if (in.Left() == 0) return {};
  const uint8_t length = in.U8();
  const auto bytes = in.Take(std::min<size_t>(length, in.Left()));
  return std::string(bytes.begin(), bytes.end());
}

bool ParseMovieHeader(CAtomReader in, MovieRecord& movie) {
  uint32_t timeScale = 0;
  uint64_t duration = 0;
  if (!ReadTimes(in, &movie.creationTime, &timeScale, &duration)) return false;
  movie.preferredRate = in.S32();
  movie.preferredVolume = in.S16();
  in.Skip(10);
  ReadMatrix(in, &movie.matrix);
  in.Skip(24);
  movie.nextTrackID = in.U32();
  if (!in.Ok() || timeScale == 0 || timeScale > INT32_MAX) return false;
  movie.timeScale = static_cast<TimeScale>(timeScale);
  return true;
}

bool ParseTrackHeader(CAtomReader in, TrackRecord& track, uint64_t* duration) {
  const uint32_t versionFlags = in.U32();
  const uint8_t version = static_cast<uint8_t>(versionFlags >> 24);
  if (version > 1) return false;
  if (version == 1) {
    track.creationTime = static_cast<uint32_t>(in.U64());
    in.U64();
    track.id = in.U32();
    in.U32();
    *duration = in.U64();
  } else {
    track.creationTime = in.U32();
    in.U32();
    track.id = in.U32();
    in.U32();
    *duration = in.U32();
  }
  in.Skip(8);
  track.layer = in.S16();
  track.alternateGroup = in.S16();
  track.volume = in.S16();
  in.Skip(2);
  ReadMatrix(in, &track.matrix);
  track.width = in.S32();
  track.height = in.S32();
  const uint32_t flags = versionFlags & 0xFFFFFF;
  track.enabled = flags & 1;
  track.headerFlags = flags & ~1u;
  return in.Ok() && track.id != 0;
}

bool ParseEdits(CAtomReader in, TrackRecord& track) {
  std::vector<Child> children;
  if (!ReadChildren(in, &children)) return false;
  const Child* elst = FindChild(children, FourCC("elst"));
  if (!elst) return true;
  CAtomReader list = elst->payload;
  const uint8_t version = static_cast<uint8_t>(list.U32() >> 24);
  const uint32_t count = list.U32();
  const size_t entrySize = version == 1 ? 20 : 12;
  if (!list.Ok() || version > 1 || count > list.Left() / entrySize) return false;
  for (uint32_t i = 0; i < count; ++i) {
    EditRecord edit;
    if (version == 1) {
      edit.trackDuration = static_cast<int64_t>(list.U64());
      edit.mediaTime = static_cast<int64_t>(list.U64());
    } else {
      edit.trackDuration = list.U32();
      edit.mediaTime = list.S32();
    }
    edit.rate = list.S32();
    if (edit.trackDuration < 0) return false;
    track.edits.push_back(edit);
  }
  return list.Ok();
}

bool ParseReferences(CAtomReader in, TrackRecord& track) {
  std::vector<Child> children;
  if (!ReadChildren(in, &children)) return false;
  for (Child& c : children) {
    if (c.payload.Left() % 4 != 0) return false;
    TrackReferenceRecord r{c.type, {}};
    while (c.payload.Left() > 0) r.trackIDs.push_back(c.payload.U32());
    if (!r.trackIDs.empty()) track.references.push_back(std::move(r));
  }
  return true;
}

bool ParseTimecodeInfo(CAtomReader in, CMediaHandler& handler) {
  in.U32();
  TCTextOptions& o = handler.textOptions;
  o.txFont = in.S16();
  o.txFace = in.S16();
  o.txSize = in.S16();
  in.U16();
  for (RGBColor* c : {&o.foreColor, &o.backColor}) {
    c->red = in.U16();
    c->green = in.U16();
    c->blue = in.U16();
  }
  handler.fontName = ReadPascalString(in);
  return in.Ok();
}

bool ParseMediaInfoHeader(const std::vector<Child>& minf, MediaRecord& media) {
  const Child* gmhd = FindChild(minf, FourCC("gmhd"));
  if (!gmhd || media.type != TimeCodeMediaType) return true;
  std::vector<Child> base, timecode;
  if (!ReadChildren(gmhd->payload, &base)) return false;
  const Child* tmcd = FindChild(base, FourCC("tmcd"));
  if (!tmcd) return true;
  if (!ReadChildren(tmcd->payload, &timecode)) return false;
  const Child* tcmi = FindChild(timecode, FourCC("tcmi"));
  return !tcmi || ParseTimecodeInfo(tcmi->payload, media.handler);
}

bool ParseDataRefs(const std::vector<Child>& minf, const std::string& path, MediaRecord& media) {
  const Child* dinf = FindChild(minf, FourCC("dinf"));
  if (!dinf) return true;
  std::vector<Child> children;
  if (!ReadChildren(dinf->payload, &children)) return false;
  const Child* dref = FindChild(children, FourCC("dref"));
  if (!dref) return true;
  CAtomReader in = dref->payload;
  in.U32();
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 12) return false;
  for (uint32_t i = 0; i < count; ++i) {
    AtomHeader header;
    if (!ReadAtomHeader(in, &header) || header.payloadSize < 4) return false;
    CAtomReader entry = in.Sub(static_cast<size_t>(header.payloadSize));
    DataRefRecord ref;
    ref.type = header.type;
    ref.versionFlags = entry.U32();
    ref.raw = Rest(entry);
    // A reference to the file that holds the movie; anything else is kept as it was read.
    if ((ref.versionFlags & 1) && (ref.type == kAliasDataHandlerType || ref.type == FourCC("url "))) ref.path = path;
    if (!entry.Ok()) return false;
    media.dataRefs.push_back(std::move(ref));
  }
  return in.Ok();
}

bool ParseDescriptions(CAtomReader in, TrackRecord& track, std::vector<uint16_t>* refIndexes) {
  MediaRecord& media = *track.media;
  in.U32();
  const uint32_t count = in.U32();
  // A track without a description is one readers refuse the movie for, and one the layer will not store.
  if (!in.Ok() || count == 0 || count > in.Left() / 16) return false;
  for (uint32_t i = 0; i < count; ++i) {
    CAtomReader peek = in;
    const uint32_t size = peek.U32();
    if (!peek.Ok() || size < 16 || size > in.Left()) return false;
    const auto file = in.Take(size);
    std::vector<uint8_t> native;
    uint16_t refIndex = 0;
    if (!DescriptionFromFile(media.type, file, &native, &refIndex)) return false;
    // A channel layout extension is the track's: it comes back from the track when the movie is written.
    std::vector<ExtensionAtom> extensions;
    const size_t fixed = FixedDescriptionSize(media.type, native, false);
    if (media.type == SoundMediaType && ListExtensions(native, fixed, &extensions)) {
      for (auto it = extensions.rbegin(); it != extensions.rend(); ++it) {
        if (it->type != FourCC("chan")) continue;
        const size_t header = ReadBigEndian32(native.data() + it->offset) == 1 ? 16 : 8;
        std::vector<uint8_t> layout;
        if (!ChannelLayoutFromAtom({native.data() + it->offset + header, it->size - header}, &layout)) return false;
        track.channelLayout = std::move(layout);
        native.erase(native.begin() + static_cast<std::ptrdiff_t>(it->offset),
                     native.begin() + static_cast<std::ptrdiff_t>(it->offset + it->size));
      }
      const int32_t descSize = static_cast<int32_t>(native.size());
      std::memcpy(native.data(), &descSize, sizeof descSize);
    }
    // Descriptions of a media carry no data reference index: the layer sets it when it writes them.
    native[14] = native[15] = 0;
    media.descriptions.push_back(std::move(native));
    refIndexes->push_back(refIndex);
  }
  return in.Ok();
}

struct CountValue {
  uint32_t count;
  int64_t value;
};

bool ReadCountValues(const Child* atom, bool signedValues, std::vector<CountValue>* entries, uint64_t* total) {
  *total = 0;
  if (!atom) return true;
  CAtomReader in = atom->payload;
  const uint8_t version = static_cast<uint8_t>(in.U32() >> 24);
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 8) return false;
  entries->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = in.U32();
    const uint32_t v = in.U32();
    // Display offsets are signed in version 1 and in QuickTime's own version 0 files alike.
    const int64_t value = signedValues || version == 1 ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
    entries->push_back(CountValue{n, value});
    *total += n;
  }
  return in.Ok();
}

bool ReadNumbers(const Child* atom, std::vector<uint32_t>* numbers) {
  if (!atom) return true;
  CAtomReader in = atom->payload;
  in.U32();
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 4) return false;
  numbers->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = in.U32();
    if (n == 0 || (!numbers->empty() && n <= numbers->back())) return false;
    numbers->push_back(n);
  }
  return in.Ok();
}

// Walks a list of (count, value) entries sample by sample.
class CCountValueCursor {
 public:
  explicit CCountValueCursor(const std::vector<CountValue>& entries) : m_entries(entries) { SkipEmpty(); }
  bool Present() const { return !m_entries.empty(); }
  uint64_t Left() const { return m_index < m_entries.size() ? m_entries[m_index].count - m_used : 0; }
  int64_t Value() const { return m_index < m_entries.size() ? m_entries[m_index].value : 0; }
  void Advance(uint64_t n) {
    m_used += static_cast<uint32_t>(n);
    SkipEmpty();
  }

 private:
  void SkipEmpty() {
    while (m_index < m_entries.size() && m_used >= m_entries[m_index].count) {
      ++m_index;
      m_used = 0;
    }
  }
  const std::vector<CountValue>& m_entries;
  size_t m_index = 0;
  uint32_t m_used = 0;
};

// Whether a sample (from 1) is in a sorted number list, and how many samples follow before the status changes.
class CNumberCursor {
 public:
  explicit CNumberCursor(const std::vector<uint32_t>& numbers) : m_numbers(numbers) {}
  bool Has(uint64_t sample) {
    while (m_index < m_numbers.size() && m_numbers[m_index] < sample) ++m_index;
    return m_index < m_numbers.size() && m_numbers[m_index] == sample;
  }
  // Samples from `sample` on that are not in the list (the list was moved to sample by Has).
  uint64_t GapFrom(uint64_t sample) const {
    return m_index < m_numbers.size() ? m_numbers[m_index] - sample : std::numeric_limits<uint64_t>::max();
  }

 private:
  const std::vector<uint32_t>& m_numbers;
  size_t m_index = 0;
};

bool ParseSampleTable(CAtomReader in, TrackRecord& track) {
  MediaRecord& media = *track.media;
  std::vector<Child> stbl;
  if (!ReadChildren(in, &stbl)) return false;
  const Child* stsd = FindChild(stbl, FourCC("stsd"));
  std::vector<uint16_t> refIndexes;
  if (!stsd || !ParseDescriptions(stsd->payload, track, &refIndexes)) return false;

  std::vector<CountValue> stts, ctts;
  uint64_t sttsTotal = 0, cttsTotal = 0;
  std::vector<uint32_t> sync, partial;
  if (!ReadCountValues(FindChild(stbl, FourCC("stts")), false, &stts, &sttsTotal) ||
      !ReadCountValues(FindChild(stbl, FourCC("ctts")), true, &ctts, &cttsTotal) ||
      !ReadNumbers(FindChild(stbl, FourCC("stss")), &sync) || !ReadNumbers(FindChild(stbl, FourCC("stps")), &partial))
    return false;
  const bool hasSyncTable = FindChild(stbl, FourCC("stss")) != nullptr;

  // Sizes.
  const Child* stsz = FindChild(stbl, FourCC("stsz"));
  uint32_t constantSize = 0, sampleCount = 0;
  std::vector<uint32_t> sizes;
  if (stsz) {
    CAtomReader s = stsz->payload;
    s.U32();
    constantSize = s.U32();
    sampleCount = s.U32();
    if (!s.Ok()) return false;
    if (constantSize == 0) {
      if (sampleCount > s.Left() / 4) return false;
      sizes.reserve(sampleCount);
      for (uint32_t i = 0; i < sampleCount; ++i) sizes.push_back(s.U32());
      if (!s.Ok()) return false;
    }
  } else if (sttsTotal != 0) {
    return false;
  }

  // Chunks.
  std::vector<uint64_t> offsets;
  for (const bool wide : {false, true}) {
    const Child* co = FindChild(stbl, wide ? FourCC("co64") : FourCC("stco"));
    if (!co) continue;
    CAtomReader c = co->payload;
    c.U32();
    const uint32_t count = c.U32();
    const size_t width = wide ? 8 : 4;
    if (!c.Ok() || count > c.Left() / width) return false;
    offsets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) offsets.push_back(width == 8 ? c.U64() : c.U32());
    if (!c.Ok()) return false;
    break;
  }
  std::vector<CSampleToChunkAtom::Entry> stsc;
  if (const Child* sc = FindChild(stbl, FourCC("stsc"))) {
    CAtomReader c = sc->payload;
    c.U32();
    const uint32_t count = c.U32();
    if (!c.Ok() || count > c.Left() / 12) return false;
    for (uint32_t i = 0; i < count; ++i) {
      CSampleToChunkAtom::Entry e{c.U32(), c.U32(), c.U32()};
      if (e.firstChunk == 0 || (!stsc.empty() && e.firstChunk <= stsc.back().firstChunk) || e.description == 0 ||
          e.description > media.descriptions.size())
        return false;
      stsc.push_back(e);
    }
    if (!c.Ok()) return false;
  }

  if (sampleCount != sttsTotal || (!ctts.empty() && cttsTotal != sttsTotal)) return false;
  if (sampleCount > 0 && (stsc.empty() || offsets.empty() || stsc.front().firstChunk != 1)) return false;
  for (const uint16_t refIndex : refIndexes)
    if (sampleCount > 0 && (refIndex == 0 || refIndex > media.dataRefs.size())) return false;

  CCountValueCursor durations(stts), displayOffsets(ctts);
  CNumberCursor syncs(sync), partials(partial);
  uint64_t sample = 0;   // from 0
  size_t entry = 0;
  for (size_t chunk = 0; chunk < offsets.size(); ++chunk) {
    while (entry + 1 < stsc.size() && stsc[entry + 1].firstChunk - 1 <= chunk) ++entry;
    if (stsc.empty()) break;
    uint64_t left = stsc[entry].samplesPerChunk;
    const uint32_t description = stsc[entry].description;
    uint64_t offset = offsets[chunk];
    while (left > 0) {
      if (sample >= sampleCount) return false;
      uint64_t n = std::min(left, durations.Left());
      if (displayOffsets.Present()) n = std::min(n, displayOffsets.Left());
      uint32_t flags = 0;
      if (hasSyncTable) {
        if (syncs.Has(sample + 1)) {
          n = 1;
        } else {
          flags |= mediaSampleNotSync;
          n = std::min(n, syncs.GapFrom(sample + 1));
        }
      }
      if (partials.Has(sample + 1)) {
        flags |= mediaSamplePartialSync | mediaSampleNotSync;
        n = 1;
      } else {
        n = std::min(n, partials.GapFrom(sample + 1));
      }
      const uint32_t size = constantSize ? constantSize : sizes[sample];
      if (!constantSize) n = 1;
      if (n == 0 || durations.Value() > UINT32_MAX || durations.Value() < 0 ||
          displayOffsets.Value() < INT32_MIN || displayOffsets.Value() > INT32_MAX)
        return false;
      const uint64_t bytes = n * size;
      if (offset > std::numeric_limits<uint64_t>::max() - bytes) return false;
      SampleRun run;
      run.offset = offset;
      run.count = static_cast<uint32_t>(n);
      run.size = size;
      run.duration = static_cast<uint32_t>(durations.Value());
      run.displayOffset = static_cast<int32_t>(displayOffsets.Value());
      run.flags = flags;
      run.description = description;
      run.source = refIndexes[description - 1];
      AppendRun(media, run);
      offset += bytes;
      left -= n;
      sample += n;
      durations.Advance(n);
      if (displayOffsets.Present()) displayOffsets.Advance(n);
    }
  }
  return sample == sampleCount;
}

bool ParseMedia(CAtomReader in, const std::string& path, TrackRecord& track) {
  std::vector<Child> mdia;
  if (!ReadChildren(in, &mdia)) return false;
  const Child* mdhd = FindChild(mdia, FourCC("mdhd"));
  const Child* hdlr = FindChild(mdia, FourCC("hdlr"));
  const Child* minfAtom = FindChild(mdia, FourCC("minf"));
  if (!mdhd || !hdlr || !minfAtom) return false;
  track.media.reset(new (std::nothrow) MediaRecord);
  if (!track.media) return false;
  MediaRecord& media = *track.media;
  media.track = &track;

  CAtomReader header = mdhd->payload;
  uint32_t timeScale = 0;
  uint64_t duration = 0;
  if (!ReadTimes(header, &media.creationTime, &timeScale, &duration)) return false;
  media.language = header.U16();
  media.quality = header.U16();
  if (!header.Ok() || timeScale == 0 || timeScale > INT32_MAX) return false;
  media.timeScale = static_cast<TimeScale>(timeScale);

  CAtomReader handler = hdlr->payload;
  handler.Skip(8);
  media.type = handler.U32();
  if (!handler.Ok()) return false;
  media.handler.mediaType = media.type;

  std::vector<Child> minf;
  if (!ReadChildren(minfAtom->payload, &minf)) return false;
  const Child* stbl = FindChild(minf, FourCC("stbl"));
  return stbl && ParseMediaInfoHeader(minf, media) && ParseDataRefs(minf, path, media) &&
         ParseSampleTable(stbl->payload, track);
}

bool ParseTrack(CAtomReader in, const std::string& path, MovieRecord& movie) {
  std::vector<Child> children;
  if (!ReadChildren(in, &children)) return false;
  auto track = std::unique_ptr<TrackRecord>(new (std::nothrow) TrackRecord);
  if (!track) return false;
  track->movie = &movie;
  const Child* tkhd = FindChild(children, FourCC("tkhd"));
  const Child* mdia = FindChild(children, FourCC("mdia"));
  uint64_t duration = 0;
  if (!tkhd || !mdia || !ParseTrackHeader(tkhd->payload, *track, &duration)) return false;
  for (const auto& other : movie.tracks)
    if (other->id == track->id) return false;
  for (Child& c : children) {
    if (c.type == FourCC("tkhd") || c.type == FourCC("mdia")) continue;
    if (c.type == FourCC("edts")) {
      if (!ParseEdits(c.payload, *track)) return false;
    } else if (c.type == FourCC("load")) {
      track->load = LoadSettingsRecord{true, c.payload.S32(), c.payload.S32(), c.payload.S32(), c.payload.S32()};
      if (!c.payload.Ok()) return false;
    } else if (c.type == FourCC("tref")) {
      if (!ParseReferences(c.payload, *track)) return false;
    } else {
      track->otherAtoms.push_back(RawAtom{c.type, Rest(c.payload)});
    }
  }
  if (!ParseMedia(mdia->payload, path, *track)) return false;
  // A track without an edit list plays its media from the start for the header's duration.
  if (track->edits.empty() && duration > 0 && duration <= static_cast<uint64_t>(INT64_MAX))
    track->edits.push_back(EditRecord{static_cast<int64_t>(duration), 0, fixed1});
  movie.tracks.push_back(std::move(track));
  return true;
}

}  // namespace

OSErr BuildMovieResource(const MovieRecord& movie, const std::string& path, std::vector<uint8_t>* bytes) {
  const uint32_t now = MovieClockNow();
  MovieHeaderFields header;
  header.creationTime = movie.creationTime;
  header.modificationTime = now;
  header.timeScale = static_cast<uint32_t>(movie.timeScale);
  header.duration = static_cast<uint64_t>(std::max<int64_t>(movie.Duration(), 0));
  header.preferredRate = movie.preferredRate;
  header.preferredVolume = movie.preferredVolume;
  header.matrix = movie.matrix;
  header.nextTrackID = movie.nextTrackID;
  CContainerAtom moov(FourCC("moov"));
  moov.Add(Make<CMovieHeaderAtom>(header));
  for (const auto& track : movie.tracks) {
    AtomPtr trak;
    if (const OSErr error = MakeTrack(*track, path, now, &trak)) return error;
    moov.Add(std::move(trak));
  }
  for (const RawAtom& raw : movie.otherAtoms) moov.Add(Make<CRawAtom>(raw.type, raw.payload));
  return moov.Serialize(bytes) ? noErr : memFullErr;
}

OSErr ParseMovieResource(std::span<const uint8_t> payload, const std::string& path,
                         std::unique_ptr<MovieRecord>* result) {
  result->reset();
  auto movie = std::unique_ptr<MovieRecord>(new (std::nothrow) MovieRecord);
  if (!movie) return memFullErr;
  movie->homePath = path;
  std::vector<Child> children;
  if (!ReadChildren(CAtomReader(payload), &children)) return badPublicMovieAtom;
  const Child* mvhd = FindChild(children, FourCC("mvhd"));
  if (!mvhd || !ParseMovieHeader(mvhd->payload, *movie)) return badPublicMovieAtom;
  for (Child& c : children) {
    if (c.type == FourCC("mvhd")) continue;
    if (c.type == FourCC("cmov")) return badPublicMovieAtom;   // compressed resources are not read
    if (c.type == FourCC("trak")) {
      if (!ParseTrack(c.payload, path, *movie)) return badPublicMovieAtom;
    } else {
      movie->otherAtoms.push_back(RawAtom{c.type, Rest(c.payload)});
    }
  }
  uint32_t highest = 0;
  for (const auto& track : movie->tracks) highest = std::max(highest, track->id);
  if (highest == UINT32_MAX) return badPublicMovieAtom;
  movie->nextTrackID = std::max(movie->nextTrackID, highest + 1);
  *result = std::move(movie);
  return noErr;
}

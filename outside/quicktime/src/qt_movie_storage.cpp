#include "qt_movie_storage.h"

#include "qt_atom_io.h"
#include "qt_file_io.h"
#include "qt_movie_atoms.h"
#include "qt_movie_resource.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Top-level atoms of a file are walked header by header; a file of more than this many is refused rather
// than walked for ever.
constexpr int kMaxTopLevelAtoms = 1 << 20;
// The largest movie resource read into memory.
constexpr uint64_t kMaxMovieResource = uint64_t{1} << 30;
constexpr size_t kCopyBlock = size_t{1} << 20;

struct TopLevelAtom {
  OSType type = 0;
  uint64_t offset = 0;
  uint64_t headerSize = 0;
  uint64_t size = 0;   // 0: runs to the end of the file
};

// The top-level atoms from offset 0. A header that does not fit the file ends the walk with an error.
OSErr ListTopLevelAtoms(int fd, uint64_t fileSize, std::vector<TopLevelAtom>* atoms) {
  atoms->clear();
  uint64_t at = 0;
  while (at < fileSize) {
    if (atoms->size() >= kMaxTopLevelAtoms || fileSize - at < 8) return badPublicMovieAtom;
    uint8_t header[16];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(16, fileSize - at));
    if (const OSErr error = ReadFileAt(fd, header, want, at)) return error;
    TopLevelAtom atom;
    atom.offset = at;
    atom.type = ReadBigEndian32(header + 4);
    uint64_t size = ReadBigEndian32(header);
    atom.headerSize = 8;
    if (size == 1) {
      if (want < 16) return badPublicMovieAtom;
      size = uint64_t{ReadBigEndian32(header + 8)} << 32 | ReadBigEndian32(header + 12);
      atom.headerSize = 16;
    }
    atom.size = size;
    atoms->push_back(atom);
    if (size == 0) return noErr;
    if (size < atom.headerSize || size > fileSize - at) return badPublicMovieAtom;
    at += size;
  }
  return noErr;
}

// Closes a last atom of size 0 ('mdat' left open by its writer) at the end of the file.
OSErr CloseOpenMediaData(int fd, uint64_t fileSize) {
  std::vector<TopLevelAtom> atoms;
  if (const OSErr error = ListTopLevelAtoms(fd, fileSize, &atoms)) return error;
  if (atoms.empty() || atoms.back().size != 0) return noErr;
  const TopLevelAtom& open = atoms.back();
  if (open.type != FourCC("mdat")) return cantPutPublicMovieAtom;
  const uint64_t size = fileSize - open.offset;
  if (size <= UINT32_MAX && open.headerSize == 8) {
    uint8_t header[4];
    PutBigEndian32(header, static_cast<uint32_t>(size));
    return WriteFileAt(fd, header, 4, open.offset);
  }
  // Too large for 32 bits: the 8-byte 'wide' atom before it becomes the first half of a 16-byte header.
  if (atoms.size() < 2) return cantPutPublicMovieAtom;
  const TopLevelAtom& wide = atoms[atoms.size() - 2];
  if (wide.type != FourCC("wide") || wide.size != 8) return cantPutPublicMovieAtom;
  std::vector<uint8_t> header;
  CAtomWriter out(header);
  out.U32(1);
  out.U32(FourCC("mdat"));
  out.U64(fileSize - wide.offset);
  return WriteFileAt(fd, header.data(), header.size(), wide.offset);
}

struct MediaBackup {
  std::vector<SampleRun> runs;
  std::vector<DataRefRecord> dataRefs;
  std::vector<uint8_t> memory;
};

std::vector<MediaBackup> Backup(const MovieRecord& movie) {
  std::vector<MediaBackup> backup;
  for (const auto& track : movie.tracks)
    if (track->media) backup.push_back(MediaBackup{track->media->runs, track->media->dataRefs, track->media->memory});
  return backup;
}

void Restore(MovieRecord& movie, std::vector<MediaBackup>& backup) {
  size_t i = 0;
  for (const auto& track : movie.tracks) {
    if (!track->media) continue;
    track->media->runs = std::move(backup[i].runs);
    track->media->dataRefs = std::move(backup[i].dataRefs);
    track->media->memory = std::move(backup[i].memory);
    ++i;
  }
}

// Moves the samples kept in memory into an 'mdat' that will start at dataOffset in the file at path: the runs
// then refer to that file. *mdat is the atom to write there (empty when no sample was in memory).
OSErr PlaceMemorySamples(MovieRecord& movie, const std::string& path, uint64_t dataOffset, std::vector<uint8_t>* mdat) {
  uint64_t total = 0;
  for (const auto& track : movie.tracks)
    if (track->media)
      for (const SampleRun& run : track->media->runs)
        if (run.source == 0) total += uint64_t{run.count} * run.size;
  mdat->clear();
  if (total == 0) return noErr;
  std::vector<uint8_t> header = MediaDataHeader(total);
  if (total > mdat->max_size() - header.size()) return memFullErr;
  try {
    mdat->reserve(static_cast<size_t>(header.size() + total));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  *mdat = std::move(header);
  for (const auto& track : movie.tracks) {
    if (!track->media) continue;
    MediaRecord& media = *track->media;
    for (SampleRun& run : media.runs) {
      if (run.source != 0) continue;
      const uint64_t bytes = uint64_t{run.count} * run.size;
      if (run.offset > media.memory.size() || bytes > media.memory.size() - run.offset) return invalidMedia;
      const uint64_t at = dataOffset + mdat->size();
      mdat->insert(mdat->end(), media.memory.begin() + static_cast<std::ptrdiff_t>(run.offset),
                   media.memory.begin() + static_cast<std::ptrdiff_t>(run.offset + bytes));
      run.offset = at;
      run.source = DataRefForPath(media, path);
    }
    media.memory.clear();
  }
  return noErr;
}

OSErr WriteAtEnd(int fd, uint64_t at, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
  if (const OSErr error = WriteFileAt(fd, first.data(), first.size(), at)) return error;
  return WriteFileAt(fd, second.data(), second.size(), at + first.size());
}

void CopyHandler(const CMediaHandler& from, CMediaHandler& to) {
  to.mediaType = from.mediaType;
  to.textOptions = from.textOptions;
  to.fontName = from.fontName;
  to.timecodeFlags = from.timecodeFlags;
}

std::unique_ptr<MovieRecord> CloneMovie(const MovieRecord& movie) {
  auto clone = std::make_unique<MovieRecord>();
  clone->timeScale = movie.timeScale;
  clone->preferredRate = movie.preferredRate;
  clone->preferredVolume = movie.preferredVolume;
  clone->matrix = movie.matrix;
  clone->creationTime = movie.creationTime;
  clone->nextTrackID = movie.nextTrackID;
  clone->otherAtoms = movie.otherAtoms;
  for (const auto& track : movie.tracks) {
    auto t = std::make_unique<TrackRecord>();
    t->movie = clone.get();
    t->id = track->id;
    t->enabled = track->enabled;
    t->headerFlags = track->headerFlags;
    t->layer = track->layer;
    t->alternateGroup = track->alternateGroup;
    t->volume = track->volume;
    t->matrix = track->matrix;
    t->width = track->width;
    t->height = track->height;
    t->creationTime = track->creationTime;
    t->edits = track->edits;
    t->load = track->load;
    t->references = track->references;
    t->channelLayout = track->channelLayout;
    t->otherAtoms = track->otherAtoms;
    if (track->media) {
      const MediaRecord& m = *track->media;
      t->media = std::make_unique<MediaRecord>();
      MediaRecord& c = *t->media;
      c.track = t.get();
      c.type = m.type;
      c.timeScale = m.timeScale;
      c.language = m.language;
      c.quality = m.quality;
      c.creationTime = m.creationTime;
      c.preferredChunkSize = m.preferredChunkSize;
      c.descriptions = m.descriptions;
      c.dataRefs = m.dataRefs;
      c.memory = m.memory;
      c.runs = m.runs;
      CopyHandler(m.handler, c.handler);
    }
    clone->tracks.push_back(std::move(t));
  }
  return clone;
}

// A stretch of bytes to copy into the flattened file: one chunk's samples.
struct Segment {
  MediaRecord* media;      // of the clone
  size_t firstRun;
  size_t endRun;
  const DataRefRecord* source;   // of the original; null: its memory
  const MediaRecord* original;
  uint64_t offset;
  uint64_t length;
  uint64_t newOffset = 0;
};

std::vector<Segment> CollectSegments(const MovieRecord& movie, MovieRecord& clone) {
  std::vector<Segment> segments;
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    const MediaRecord* media = movie.tracks[t]->media.get();
    if (!media) continue;
    MediaRecord* copy = clone.tracks[t]->media.get();
    for (size_t i = 0; i < media->runs.size(); ++i) {
      const SampleRun& run = media->runs[i];
      const uint64_t bytes = uint64_t{run.count} * run.size;
      if (!segments.empty() && segments.back().original == media && segments.back().endRun == i) {
        const SampleRun& last = media->runs[i - 1];
        if (last.source == run.source && segments.back().offset + segments.back().length == run.offset) {
          segments.back().endRun = i + 1;
          segments.back().length += bytes;
          continue;
        }
      }
      const DataRefRecord* source = run.source ? &media->dataRefs[run.source - 1] : nullptr;
      segments.push_back(Segment{copy, i, i + 1, source, media, run.offset, bytes});
    }
  }
  // In the order the bytes lie in their files, so that interleaved media stay interleaved; memory last.
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    if (!a.source || !b.source) return a.source && !b.source;
    if (a.source->path != b.source->path) return a.source->path < b.source->path;
    return a.offset < b.offset;
  });
  return segments;
}

class CSourceFiles {
 public:
  ~CSourceFiles() {
    for (auto& entry : m_files) close(entry.second);
  }
  OSErr Open(const std::string& path, int* fd) {
    const auto it = m_files.find(path);
    if (it != m_files.end()) return *fd = it->second, noErr;
    *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return OsErrFromErrno(errno);
    m_files.emplace(path, *fd);
    return noErr;
  }

 private:
  std::map<std::string, int> m_files;
};

OSErr CopySegments(int target, uint64_t at, const std::vector<Segment>& segments) {
  CSourceFiles sources;
  std::vector<uint8_t> block;
  for (const Segment& s : segments) {
    if (!s.source) {
      const std::vector<uint8_t>& memory = s.original->memory;
      if (s.offset > memory.size() || s.length > memory.size() - s.offset) return invalidMedia;
      if (const OSErr error = WriteFileAt(target, memory.data() + s.offset, static_cast<size_t>(s.length), at + s.newOffset))
        return error;
      continue;
    }
    int fd = -1;
    if (const OSErr error = sources.Open(s.source->path, &fd)) return error;
    block.resize(kCopyBlock);
    for (uint64_t done = 0; done < s.length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, s.length - done));
      if (const OSErr error = ReadFileAt(fd, block.data(), n, s.offset + done)) return error;
      if (const OSErr error = WriteFileAt(target, block.data(), n, at + s.newOffset + done)) return error;
      done += n;
    }
  }
  return noErr;
}

// The 'ftyp' of flattened movies: QuickTime brand.
std::vector<uint8_t> FileTypeAtom() {
  std::vector<uint8_t> ftyp;
  CAtomWriter out(ftyp);
  out.U32(20);
  out.U32(FourCC("ftyp"));
  out.U32(FourCC("qt  "));
  out.U32(0x20050300);
  out.U32(FourCC("qt  "));
  return ftyp;
}

// Points the clone's runs at the copies, dataStart being the file offset of the first copied byte.
void Relocate(std::vector<Segment>& segments, uint64_t dataStart) {
  for (Segment& s : segments) {
    uint64_t at = dataStart + s.newOffset;
    for (size_t i = s.firstRun; i < s.endRun; ++i) {
      SampleRun& run = s.media->runs[i];
      run.offset = at;
      run.source = 1;
      at += uint64_t{run.count} * run.size;
    }
  }
}

}  // namespace

OSErr StoreMovieAtEnd(MovieRecord& movie, int fd, const std::string& path, bool offsetFits31, uint64_t* offset) {
  uint64_t end = 0;
  if (const OSErr error = FileSize(fd, &end)) return error;
  if (const OSErr error = CloseOpenMediaData(fd, end)) return error;
  std::vector<MediaBackup> backup = Backup(movie);
  std::vector<uint8_t> mdat, moov;
  OSErr result = PlaceMemorySamples(movie, path, end, &mdat);
  if (result == noErr) result = BuildMovieResource(movie, path, &moov);
  if (result == noErr && offsetFits31 && end + mdat.size() > INT32_MAX) result = paramErr;
  if (result == noErr) {
    result = WriteAtEnd(fd, end, mdat, moov);
    if (result != noErr) TruncateFile(fd, end);
  }
  if (result != noErr) {
    Restore(movie, backup);
    return result;
  }
  *offset = end + mdat.size();
  return noErr;
}

OSErr UpdateMovieInFile(MovieRecord& movie, int fd, const std::string& path) {
  uint64_t end = 0;
  if (const OSErr error = FileSize(fd, &end)) return error;
  // The resource the movie was read from, if it is still there.
  std::vector<TopLevelAtom> atoms;
  if (const OSErr error = ListTopLevelAtoms(fd, end, &atoms)) return error;
  const TopLevelAtom* old = nullptr;
  for (const TopLevelAtom& atom : atoms)
    if (atom.type == FourCC("moov") && atom.offset == movie.resourceOffset && atom.size == movie.resourceSize)
      old = &atom;
  if (!atoms.empty() && atoms.back().size == 0)
    return cantPutPublicMovieAtom;   // an open last atom would swallow what is added after it
  // A file changed since the movie was read: a second resource would not replace the first one readers find.
  if (!old) return noMovieFound;

  std::vector<MediaBackup> backup = Backup(movie);
  std::vector<uint8_t> mdat, moov;
  OSErr result = PlaceMemorySamples(movie, path, end, &mdat);
  if (result == noErr) result = BuildMovieResource(movie, path, &moov);
  if (result == noErr) result = WriteAtEnd(fd, end, mdat, moov);
  if (result == noErr) {
    uint8_t freeType[4];
    PutBigEndian32(freeType, FourCC("free"));
    result = WriteFileAt(fd, freeType, 4, old->offset + 4);
  }
  if (result != noErr) {
    TruncateFile(fd, end);
    Restore(movie, backup);
    return result;
  }
  movie.resourceOffset = end + mdat.size();
  movie.resourceSize = moov.size();
  return noErr;
}

OSErr ReadMovieFromFile(int fd, const std::string& path, std::unique_ptr<MovieRecord>* movie) {
  uint64_t size = 0;
  if (const OSErr error = FileSize(fd, &size)) return error;
  std::vector<TopLevelAtom> atoms;
  const OSErr listed = ListTopLevelAtoms(fd, size, &atoms);
  for (const TopLevelAtom& atom : atoms) {
    if (atom.type != FourCC("moov")) continue;
    const uint64_t total = atom.size ? atom.size : size - atom.offset;
    const uint64_t payload = total - atom.headerSize;
    if (total < atom.headerSize || payload > kMaxMovieResource) return badPublicMovieAtom;
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(static_cast<size_t>(payload));
    } catch (const std::bad_alloc&) {
      return memFullErr;
    }
    if (const OSErr error = ReadFileAt(fd, bytes.data(), bytes.size(), atom.offset + atom.headerSize)) return error;
    if (const OSErr error = ParseMovieResource(bytes, path, movie)) return error;
    (*movie)->resourceOffset = atom.offset;
    (*movie)->resourceSize = total;
    return noErr;
  }
  return listed != noErr ? listed : OSErr{noMovieFound};
}

OSErr FlattenMovie(const MovieRecord& movie, const std::string& targetPath, bool resourceFirst, bool replaceExisting,
                   std::unique_ptr<MovieRecord>* flattened) {
  for (const auto& track : movie.tracks) {
    if (!track->media) return invalidMedia;
    for (const DataRefRecord& ref : track->media->dataRefs) {
      if (ref.path == targetPath) return paramErr;   // flattening a file over itself
    }
    for (const SampleRun& run : track->media->runs)
      if (run.source && track->media->dataRefs[run.source - 1].path.empty()) return couldNotResolveDataRef;
  }
  std::unique_ptr<MovieRecord> clone;
  try {
    clone = CloneMovie(movie);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  std::vector<Segment> segments = CollectSegments(movie, *clone);
  uint64_t total = 0;
  for (Segment& s : segments) {
    s.newOffset = total;
    total += s.length;
  }
  for (auto& track : clone->tracks) {
    track->media->dataRefs.assign(1, DataRefRecord{targetPath, 0, 0, {}});
    track->media->memory.clear();
  }
  clone->homePath = targetPath;

  const std::vector<uint8_t> ftyp = FileTypeAtom();
  const std::vector<uint8_t> mdatHeader = MediaDataHeader(total);
  // A 32-bit 'mdat' gets a 'wide' before it, as QuickTime writes one: room for the 64-bit form later.
  std::vector<uint8_t> gap;
  if (mdatHeader.size() == 8) {
    CAtomWriter out(gap);
    out.U32(8);
    out.U32(FourCC("wide"));
  }
  std::vector<uint8_t> moov;
  uint64_t moovAt = 0, dataStart = 0;
  if (resourceFirst) {
    // The resource's size depends on the offsets it holds ('stco' or 'co64'), which depend on its size.
    uint64_t guess = 0;
    for (int round = 0;; ++round) {
      dataStart = ftyp.size() + guess + gap.size() + mdatHeader.size();
      Relocate(segments, dataStart);
      if (const OSErr error = BuildMovieResource(*clone, targetPath, &moov)) return error;
      if (moov.size() == guess) break;
      if (round == 4) return internalQuickTimeError;
      guess = moov.size();
    }
    moovAt = ftyp.size();
  } else {
    dataStart = ftyp.size() + gap.size() + mdatHeader.size();
    Relocate(segments, dataStart);
    if (const OSErr error = BuildMovieResource(*clone, targetPath, &moov)) return error;
    moovAt = dataStart + total;
  }

  const int fd = open(targetPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (replaceExisting ? 0 : O_EXCL), 0666);
  if (fd < 0) return errno == EEXIST ? OSErr{dupFNErr} : OsErrFromErrno(errno);
  OSErr result = WriteFileAt(fd, ftyp.data(), ftyp.size(), 0);
  if (result == noErr) result = WriteFileAt(fd, moov.data(), moov.size(), moovAt);
  const uint64_t headerAt = dataStart - mdatHeader.size() - gap.size();
  if (result == noErr) result = WriteFileAt(fd, gap.data(), gap.size(), headerAt);
  if (result == noErr) result = WriteFileAt(fd, mdatHeader.data(), mdatHeader.size(), headerAt + gap.size());
  if (result == noErr) result = CopySegments(fd, dataStart, segments);
  if (result == noErr && fdatasync(fd) != 0 && errno != EINVAL) result = OsErrFromErrno(errno);
  if (close(fd) != 0 && result == noErr) result = OsErrFromErrno(errno);
  if (result != noErr) {
    unlink(targetPath.c_str());
    return result;
  }
  clone->resourceOffset = moovAt;
  clone->resourceSize = moov.size();
  *flattened = std::move(clone);
  return noErr;
}

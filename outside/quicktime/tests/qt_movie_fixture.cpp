#include "qt_movie_fixture.h"

#include "testsupport/ZarnProgram.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <cmath>
#include <cstring>
#include <sstream>

namespace qttest {

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The file header of a movie the writer makes: 'ftyp' (qt), 'wide', an open 'mdat' header.
Bytes FileHeader(uint32_t alignment) {
  Bytes header(alignment, 0);
  const uint8_t fixed[48] = {0,   0,   0,   0x20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0,
                             'q', 't', ' ', ' ',  0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0,
                             0,   0,   0,   8,    'w', 'i', 'd', 'e', 0,   0,   0,   0,   'm',  'd',  'a',  't'};
  std::memcpy(header.data(), fixed, sizeof fixed);
  return header;
}

// A command's standard output; with diagnostics, its standard error too.
std::string Run(const std::string& command, bool diagnostics = false) {
  return zarn::test::RunCommand(command, !diagnostics).output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

CHandle<ImageDescription> MakeImageDescription(CodecType type, int16_t width, int16_t height, const char* name,
                                               int16_t depth, const Bytes& extensions) {
  const Size size = static_cast<Size>(sizeof(ImageDescription) + extensions.size());
  CHandle<ImageDescription> desc(NewHandleClear(size));
  ImageDescription& d = **desc.get();
  d.idSize = size;
  d.cType = type;
  d.version = 1;
  d.revisionLevel = 1;
  d.vendor = 0x4F4D4252;   // 'OMBR'
  d.spatialQuality = 512;
  d.width = width;
  d.height = height;
  d.hRes = d.vRes = 72 << 16;
  d.frameCount = 1;
  d.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(d.name + 1, name, d.name[0]);
  d.depth = depth;
  d.clutID = -1;
  if (!extensions.empty()) std::memcpy(*desc.raw() + sizeof(ImageDescription), extensions.data(), extensions.size());
  return desc;
}

CHandle<SoundDescription> MakePcmDescription(double sampleRate, int bitsPerSample, int channels, bool bigEndian) {
  AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = sampleRate;
  asbd.mFormatID = kAudioFormatLinearPCM;
  asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                      (bigEndian ? kAudioFormatFlagIsBigEndian : 0);
  asbd.mBytesPerPacket = asbd.mBytesPerFrame = static_cast<uint32_t>(bitsPerSample / 8 * channels);
  asbd.mFramesPerPacket = 1;
  asbd.mChannelsPerFrame = static_cast<uint32_t>(channels);
  asbd.mBitsPerChannel = static_cast<uint32_t>(bitsPerSample);
  SoundDescriptionHandle desc = nullptr;
  QTSoundDescriptionCreate(&asbd, nullptr, 0, nullptr, 0, kQTSoundDescriptionKind_Movie_Version1, &desc);
  return CHandle<SoundDescription>(reinterpret_cast<Handle>(desc));
}

CMovieWriterDriver::CMovieWriterDriver(std::string path, uint32_t alignment)
    : m_path(std::move(path)), m_alignment(alignment) {}

CMovieWriterDriver::~CMovieWriterDriver() {
  if (m_handler) CloseComponent(m_handler);
  DisposeMovie(m_movie);
  DisposeHandle(m_dataRef);
}

OSErr CMovieWriterDriver::Create() {
  CFStringRef path = CFStringCreateWithCString(kCFAllocatorDefault, m_path.c_str(), kCFStringEncodingUTF8);
  OSType type = 0;
  OSErr result = QTNewDataReferenceFromFullPathCFString(path, kQTNativeDefaultPathStyle, 0, &m_dataRef, &type);
  CFRelease(path);
  if (result == noErr) result = OpenAComponent(GetDataHandler(m_dataRef, type, kDataHCanStreamingWrite), &m_handler);
  if (result == noErr) result = DataHSetDataRef(m_handler, m_dataRef);
  if (result == noErr) result = DataHCreateFile(m_handler, 0x6170706C, true);
  if (result == noErr) result = DataHOpenForWrite(m_handler);
  if (result != noErr) return result;
  const Bytes header = FileHeader(m_alignment);
  const wide zero{0, 0};
  result = DataHWrite64(m_handler, reinterpret_cast<Ptr>(const_cast<uint8_t*>(header.data())), &zero,
                        static_cast<int32_t>(header.size()), nullptr, 0);
  if (result != noErr) return result;
  m_nextOffset = m_alignment;
  // The media take the handler's own reference, as the writer does.
  DisposeHandle(m_dataRef);
  m_dataRef = nullptr;
  if ((result = DataHGetDataRef(m_handler, &m_dataRef)) != noErr) return result;
  m_movie = NewMovie(0);
  return m_movie ? OSErr{noErr} : GetMoviesError();
}

OSErr CMovieWriterDriver::AddVideoTrack(ImageDescriptionHandle description, TimeScale timeScale, Fixed width,
                                        Fixed height) {
  m_videoTrack = NewMovieTrack(m_movie, width, height, kNoVolume);
  if (!m_videoTrack) return GetMoviesError();
  Media media = NewTrackMedia(m_videoTrack, VideoMediaType, timeScale, m_dataRef, kAliasDataHandlerType);
  if (!media) return GetMoviesError();
  m_videoDescription = description;
  if (const OSErr result = SetMediaPreferredChunkSize(media, 4 << 20)) return result;
  return BeginMediaEdits(media);
}

OSErr CMovieWriterDriver::AddSoundTrack(SoundDescriptionHandle description, TimeScale sampleRate) {
  Track track = NewMovieTrack(m_movie, 0, 0, kFullVolume);
  if (!track) return GetMoviesError();
  Media media = NewTrackMedia(track, SoundMediaType, sampleRate, m_dataRef, kAliasDataHandlerType);
  if (!media) return GetMoviesError();
  m_soundTracks.push_back(track);
  m_soundDescriptions.push_back(description);
  if (const OSErr result = SetMediaPreferredChunkSize(media, 4 << 20)) return result;
  return BeginMediaEdits(media);
}

OSErr CMovieWriterDriver::WriteAligned(const Bytes& bytes, uint64_t* at) {
  *at = (m_nextOffset + m_alignment - 1) / m_alignment * m_alignment;
  const wide offset{static_cast<uint32_t>(*at), static_cast<int32_t>(*at >> 32)};
  const OSErr result = DataHWrite64(m_handler, reinterpret_cast<Ptr>(const_cast<uint8_t*>(bytes.data())), &offset,
                                    static_cast<int32_t>(bytes.size()), nullptr, 0);
  m_nextOffset = *at + bytes.size();
  return result;
}

OSErr CMovieWriterDriver::WriteChunk(const std::vector<std::vector<AudioEntry>>& audio,
                                     const std::vector<VideoFrame>& video) {
  for (size_t t = 0; t < audio.size() && t < m_soundTracks.size(); ++t) {
    Bytes chunk;
    for (const AudioEntry& e : audio[t]) chunk.insert(chunk.end(), e.bytes.begin(), e.bytes.end());
    if (chunk.empty()) continue;
    uint64_t at = 0;
    if (const OSErr result = WriteAligned(chunk, &at)) return result;
    Media media = GetTrackMedia(m_soundTracks[t]);
    for (const AudioEntry& e : audio[t]) {
      SampleReference64Record ref{{static_cast<uint32_t>(at), static_cast<int32_t>(at >> 32)},
                                  static_cast<uint32_t>(e.bytes.size()), 1, e.frames, 0};
      if (const OSErr result = AddMediaSampleReferences64(media, reinterpret_cast<SampleDescriptionHandle>(m_soundDescriptions[t]), 1, &ref, nullptr))
        return result;
      at += e.bytes.size();
    }
  }
  if (video.empty()) return noErr;
  Bytes chunk;
  for (const VideoFrame& f : video) chunk.insert(chunk.end(), f.bytes.begin(), f.bytes.end());
  uint64_t at = 0;
  if (const OSErr result = WriteAligned(chunk, &at)) return result;
  Media media = GetTrackMedia(m_videoTrack);
  QTMutableSampleTableRef table = nullptr;
  QTSampleDescriptionID id = 0;
  OSErr result = QTSampleTableCreateMutable(kCFAllocatorDefault, GetMediaTimeScale(media), nullptr, &table);
  if (result == noErr)
    result = QTSampleTableAddSampleDescription(table, reinterpret_cast<SampleDescriptionHandle>(m_videoDescription), 0, &id);
  for (const VideoFrame& f : video) {
    if (result != noErr) break;
    result = QTSampleTableAddSampleReferences(table, static_cast<int64_t>(at), static_cast<ByteCount>(f.bytes.size()),
                                              100, 0, 1, f.flags, id, nullptr);
    at += f.bytes.size();
  }
  if (result == noErr) result = AddSampleTableToMedia(media, table, 1, static_cast<int64_t>(video.size()), nullptr);
  QTSampleTableRelease(table);
  return result;
}

OSErr CMovieWriterDriver::Finish(TimeScale movieTimeScale, const std::vector<bool>& soundEnabled) {
  if (m_videoTrack)
    if (const OSErr result = EndMediaEdits(GetTrackMedia(m_videoTrack))) return result;
  SetMovieTimeScale(m_movie, movieTimeScale);
  auto insertWhole = [](Track track) {
    Media media = GetTrackMedia(track);
    return InsertMediaIntoTrack(track, 0, static_cast<TimeValue>(GetMediaDisplayStartTime(media)),
                                static_cast<TimeValue>(GetMediaDisplayDuration(media)), fixed1);
  };
  if (m_videoTrack)
    if (const OSErr result = insertWhole(m_videoTrack)) return result;
  for (size_t i = 0; i < m_soundTracks.size(); ++i) {
    Track track = m_soundTracks[i];
    ByteCount size = 0;
    OSErr result = QTGetTrackPropertyInfo(track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, nullptr,
                                          &size, nullptr);
    if (result != noErr) return result;
    Bytes layout(size, 0);
    if ((result = QTGetTrackProperty(track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, size,
                                     layout.data(), nullptr)) != noErr)
      return result;
    const uint32_t tag = (*m_soundDescriptions[i])->numChannels == 2 ? kAudioChannelLayoutTag_Stereo
                                                                     : kAudioChannelLayoutTag_Mono;
    std::memcpy(layout.data(), &tag, sizeof tag);
    if ((result = QTSetTrackProperty(track, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, size,
                                     layout.data())) != noErr)
      return result;
    SetTrackEnabled(track, i < soundEnabled.size() ? soundEnabled[i] : true);
    if ((result = EndMediaEdits(GetTrackMedia(track))) != noErr) return result;
    if ((result = insertWhole(track)) != noErr) return result;
  }
  if (const OSErr result = DataHFlushData(m_handler)) return result;
  return DataHAddMovie(m_handler, m_movie, nullptr);
}

Boolean CWriterFill::Proc(SoundComponentDataPtr* data, void* refCon) {
  auto* fill = static_cast<CWriterFill*>(refCon);
  fill->record.desc.flags = kExtendedSoundData;
  fill->record.desc.sampleCount = 0;
  fill->record.desc.buffer = const_cast<uint8_t*>(fill->pending);
  fill->record.extendedFlags = kExtendedSoundBufferSizeValid | kExtendedSoundSampleCountNotValid;
  fill->record.bufferSize = static_cast<int32_t>(fill->bytes);
  fill->pending = nullptr;
  fill->bytes = 0;
  *data = &fill->record.desc;
  return fill->record.desc.buffer != nullptr;
}

OSErr AddTimecodeTrack(const std::string& path, double frameRate, const std::vector<TimecodeStart>& starts,
                       bool visible) {
  FSSpec spec;
  NativePathNameToFSSpec(path.c_str(), &spec, 0);
  int16_t refNum = 0;
  OSErr result = OpenMovieFile(&spec, &refNum, fsRdWrPerm);
  if (result != noErr) return result;
  Movie movie = nullptr;
  int16_t resId = 0;
  result = NewMovieFromFile(&movie, refNum, &resId, nullptr, 5, nullptr);
  if (result == noErr) {
    // As the writer's timecode definition: 23.976 counts in 1/1000 units, other rates in 1/100.
    const bool film = frameRate > 23.97 && frameRate < 23.98;
    const TimeScale scale = static_cast<TimeScale>(frameRate * (film ? 1000 : 100));
    const int32_t duration = film ? 1000 : 100;
    const uint8_t fps = scale == 2997 ? 30 : scale == 5994 ? 60 : static_cast<uint8_t>(frameRate);
    Track video = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    Fixed width = 0, height = 0;
    GetTrackDimensions(video, &width, &height);
    Track track = NewMovieTrack(movie, width, 20 << 16, kNoVolume);
    Media media = track ? NewTrackMedia(track, TimeCodeMediaType, GetMovieTimeScale(movie), nullptr, 0) : nullptr;
    MediaHandler handler = media ? GetMediaHandler(media) : nullptr;
    result = handler ? OSErr{noErr} : OSErr{invalidHandler};
    TCTextOptions options{};
    if (result == noErr) result = TCGetDisplayOptions(handler, &options);
    options.foreColor = {0, 0xFFFF, 0};
    if (result == noErr) result = TCSetDisplayOptions(handler, &options);
    TextSize(options.txSize);
    FontInfo font{};
    GetFontInfo(&font);
    SetTrackDimensions(track, width, (font.ascent + font.descent + 2) << 16);
    SetTrackEnabled(track, true);
    if (result == noErr) result = TCSetTimeCodeFlags(handler, tcdfShowTimeCode, tcdfShowTimeCode);
    if (result == noErr) result = BeginMediaEdits(media);
    CHandle<TimeCodeDescription> desc(NewHandleClear(sizeof(TimeCodeDescription)));
    (*desc.get())->descSize = sizeof(TimeCodeDescription);
    (*desc.get())->dataFormat = TimeCodeMediaType;
    TimeCodeDef& def = (*desc.get())->timeCodeDef;
    def.flags = (scale == 2997 ? tcDropFrame : 0) | tc24HourMax;
    def.fTimeScale = scale;
    def.frameDuration = duration;
    def.numFrames = fps;
    const TimeValue total = GetMovieDuration(movie);
    TimeValue added = 0;
    for (size_t i = 0; i < starts.size() && result == noErr; ++i) {
      const TimeValue length =
          i + 1 == starts.size()
              ? total - added
              : static_cast<TimeValue>((starts[i + 1].time - starts[i].time) * 1e-7 * GetMovieTimeScale(movie));
      int32_t frame = 0;
      result = TCTimeCodeToFrameNumber(handler, &def, &starts[i].record, &frame);
      CHandle<> sample(NewHandle(4));
      PutU32(reinterpret_cast<uint8_t*>(*sample.raw()), static_cast<uint32_t>(frame));
      if (result == noErr)
        result = AddMediaSample(media, sample.raw(), 0, 4, length, reinterpret_cast<SampleDescriptionHandle>(desc.get()),
                                1, 0, nullptr);
      added += length;
    }
    if (result == noErr) result = EndMediaEdits(media);
    if (result == noErr) result = InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), fixed1);
    if (!visible) SetTrackEnabled(track, false);
    if (result == noErr) result = AddTrackReference(video, track, kTrackReferenceTimeCode, nullptr);
    if (result == noErr) result = UpdateMovieResource(movie, refNum, resId, nullptr);
  }
  CloseMovieFile(refNum);
  DisposeMovie(movie);
  return result;
}

OSErr MakeFastStartCopy(const std::string& path, const std::string& target) {
  FSSpec spec, targetSpec;
  NativePathNameToFSSpec(path.c_str(), &spec, 0);
  NativePathNameToFSSpec(target.c_str(), &targetSpec, 0);
  int16_t refNum = 0;
  OSErr result = OpenMovieFile(&spec, &refNum, fsRdPerm);
  if (result != noErr) return result;
  Movie movie = nullptr;
  result = NewMovieFromFile(&movie, refNum, nullptr, nullptr, 0, nullptr);
  CloseMovieFile(refNum);
  if (result != noErr) return result;
  Movie flattened = FlattenMovieData(movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                     &targetSpec, 0x54564F44, smSystemScript,
                                     createMovieFileDeleteCurFile | createMovieFileDontCreateResFile);
  result = flattened ? OSErr{noErr} : GetMoviesError();
  DisposeMovie(flattened);
  DisposeMovie(movie);
  return result;
}

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream) {
  std::map<std::string, std::string> entries;
  const std::string output = Run("ffprobe -v error -select_streams " + stream +
                                 " -show_streams -of default=noprint_wrappers=1 '" + path + "'");
  for (const std::string& line : Lines(output)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && !entries.count(line.substr(0, eq)))
      entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

std::vector<std::string> PacketMd5s(const std::string& path, const std::string& stream) {
  std::vector<std::string> md5s;
  const std::string output = Run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + stream + " -c copy -f framemd5 -");
  for (const std::string& line : Lines(output)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    size_t start = comma + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    md5s.push_back(line.substr(start));
  }
  return md5s;
}

std::vector<PacketInfo> ProbePackets(const std::string& path, const std::string& stream) {
  std::vector<PacketInfo> packets;
  const std::string output = Run("ffprobe -v error -select_streams " + stream +
                                 " -show_entries packet=size,flags -of csv=p=0 '" + path + "'");
  for (const std::string& line : Lines(output)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    packets.push_back(PacketInfo{std::stoll(line.substr(0, comma)), line.find('K', comma) != std::string::npos});
  }
  return packets;
}

std::string StreamMd5(const std::string& path, const std::string& stream) {
  const std::string output = Run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + stream + " -c copy -f md5 -");
  const size_t eq = output.find("MD5=");
  return eq == std::string::npos ? std::string() : output.substr(eq + 4, 32);
}

std::vector<std::string> TopLevelAtoms(const std::string& path) {
  std::vector<std::string> atoms;
  for (const std::string& line : Lines(Run("ffprobe -v trace '" + path + "'", true))) {
    const size_t type = line.find("type:'");
    if (type != std::string::npos && line.find("parent:'root'") != std::string::npos)
      atoms.push_back(line.substr(type + 6, 4));
  }
  return atoms;
}

std::vector<std::string> AtomTypes(const std::string& path) {
  std::vector<std::string> atoms;
  for (const std::string& line : Lines(Run("ffprobe -v trace '" + path + "'", true))) {
    const size_t type = line.find("type:'");
    if (type != std::string::npos) atoms.push_back(line.substr(type + 6, 4));
  }
  return atoms;
}

std::string Md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

}  // namespace qttest

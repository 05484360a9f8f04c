// The encoder framework and the writer's pins in graphs of the DirectShow test filters: time rebasing, the
// receive gate, preroll, metadata blobs, the end of the streams, and the media types each pin takes.
#include "TestEncoder.h"

#include <dshow_testfilters/test_filters.h>
#include <testsupport/ComHolders.h>
#include <testsupport/FilterGraph.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// SetUp copies this raster into the encoder's frame width and height, and VideoType uses it as its
// default size.
constexpr LONG kWidth = 16, kHeight = 8;
// Bytes of one uncompressed 24-bit picture with no row padding: 16 × 3 × 8 = 384. Since 16 × 3 =
// 48 is already a multiple of 4, no padding is needed.
constexpr LONG kPictureBytes = kWidth * 3 * kHeight;

// Builds a video type whose format block is a VIDEOINFOHEADER, or a VIDEOINFOHEADER2 for any other
// format type. The block is zeroed first, so rectangles, bit rate and image size read as 0. The
// default of 400,000 units of 100 ns per frame is 25 frames/s (10,000,000 / 400,000).
CMediaType VideoType(const GUID& subtype, const GUID& formatType = FORMAT_VideoInfo,
                     REFERENCE_TIME avgTimePerFrame = 400000, LONG width = kWidth, LONG height = kHeight) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&formatType);
  BITMAPINFOHEADER* bmi = nullptr;
  if (formatType == FORMAT_VideoInfo) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    vih->AvgTimePerFrame = avgTimePerFrame;
    bmi = &vih->bmiHeader;
  } else {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    std::memset(vih, 0, sizeof *vih);
    vih->AvgTimePerFrame = avgTimePerFrame;
    bmi = &vih->bmiHeader;
  }
  bmi->biSize = sizeof *bmi;
  bmi->biWidth = width;
  bmi->biHeight = height;
  bmi->biBitCount = 24;
  // RGB24 gets BI_RGB, and every other subtype, compressed ones included, carries the same
  // compression code. The DVCPRO graph test later expects to find that code in the writer's
  // compressionId.
  bmi->biCompression = subtype == MEDIASUBTYPE_RGB24 ? BI_RGB : MakeFourcc("dvhp");
  return mt;
}

// An MPEG-2 type whose sequence header carries the raster, the bit rate (a multiple of 400 b/s) and
// frame_rate_code 4.
CMediaType Mpeg2Type(DWORD bitRate, LONG width = 720, LONG height = 480) {
  // The format block is the MPEG2VIDEOINFO fields up to dwSequenceHeader plus exactly the 12
  // header bytes, so cbSequenceHeader and the buffer size agree. The fixed header is then patched
  // with this call's raster and rate.
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  const BYTE header[12] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0, 0, 0, 0};
  const size_t size = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sizeof header;
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt.AllocFormatBuffer(static_cast<ULONG>(size)));
  // Zeroing leaves AvgTimePerFrame and biCompression at 0, so any rate the writer finds has to
  // come from the sequence header.
  std::memset(info, 0, size);
  info->hdr.bmiHeader.biWidth = width;
  info->hdr.bmiHeader.biHeight = height;
  info->cbSequenceHeader = sizeof header;
  BYTE* sequence = reinterpret_cast<BYTE*>(info->dwSequenceHeader);
  std::memcpy(sequence, header, sizeof header);
  // bit_rate_value counts units of 400 b/s in 18 bits spread over bytes 8 to 10: its top 8 bits,
  // then the next 8, then the low 2 in the top of byte 10. For 50,000,000 b/s, 125,000 gives 0x7A,
  // 0x12 and 0x00. A rate that is not a multiple of 400 is rounded down by the division.
  const DWORD value = bitRate / 400;
  sequence[8] = static_cast<BYTE>(value >> 10);
  sequence[9] = static_cast<BYTE>(value >> 2);
  sequence[10] = static_cast<BYTE>((value & 3) << 6);
  // The 12-bit horizontal and vertical sizes share byte 5. For 720x480: byte 4 = 720 >> 4 = 0x2D,
  // byte 5 = (0 << 4) | (480 >> 8) = 0x01, byte 6 = 480 & 0xFF = 0xE0.
  sequence[4] = static_cast<BYTE>(width >> 4);
  sequence[5] = static_cast<BYTE>((width & 15) << 4 | height >> 8);
  sequence[6] = static_cast<BYTE>(height & 0xFF);
  return mt;
}

// nBlockAlign = channels × bits / 8 and nAvgBytesPerSec = rate × nBlockAlign; for the defaults
// that is 2 × 16 / 8 = 4 and 48,000 × 4 = 192,000. cbSize is 0, so even a WAVE_FORMAT_EXTENSIBLE
// tag comes with a plain WAVEFORMATEX block.
CMediaType PcmType(DWORD rate, WORD formatTag = WAVE_FORMAT_PCM, WORD channels = 2, WORD bits = 16) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  const WORD align = static_cast<WORD>(channels * bits / 8);
  WAVEFORMATEX wfx{formatTag, channels, rate, rate * align, align, bits, 0};
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  return mt;
}

// Fills the whole picture with one byte, so each encoded frame can be matched to its source item
// by value.
std::vector<BYTE> Picture(BYTE value) { return std::vector<BYTE>(kPictureBytes, value); }

// A metadata blob with a 'time' entry, as the source filters write them.
std::vector<BYTE> Blob(BYTE frames) {
  // 256 bytes leave room for the list and its single atom. The vector is then trimmed to the
  // length the list wrote, which is read from bytes 4 to 7.
  std::vector<BYTE> blob(256);
  MetadataAtomList list;
  // An EXPECT inside a helper records a failure against the calling test without stopping it.
  EXPECT_EQ(list.InitWrite(blob.data(), static_cast<DWORD>(blob.size())), S_OK);
  MetadataAtom* atom = list.AddAtom(kAtomTime, 8);
  const BYTE digits[8] = {frames, 0, 0, 0, 0, 0, 1, 0};
  std::memcpy(atom->Payload(), digits, sizeof digits);
  DWORD total = 0;
  // The list keeps its written length at offset 4. The oversized case of the metadata test
  // overwrites exactly this field.
  std::memcpy(&total, blob.data() + 4, 4);
  blob.resize(total);
  return blob;
}

// Puts a CTestEncoder into a filter graph fed by push sources. Tests drive it through
// IMediaControl and read back what it encoded from the encoder's recorded lists.
class EncoderGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT ends SetUp early, but TearDown still runs; its null checks skip members that
    // were never made.
    ASSERT_EQ(zarn::test::CreateFilterGraph(&m_graph, &m_control, &m_events), S_OK);
    HRESULT hr = S_OK;
    m_encoder = new CTestEncoder(&hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_encoder, u"Writer"), S_OK);
    // These are the encoder's own frame size and 25 frames/s, set before any connection. A pin's
    // type can overwrite them, as the DVCPRO test checks.
    m_encoder->m_frameWidth = kWidth;
    m_encoder->m_frameHeight = kHeight;
    m_encoder->m_frameRate = 25.0;
    // Trace lines may arrive from threads other than the test's while Trace() reads, so both the
    // append and the copy take m_traceLock.
    SetWriterTraceSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_traceLock);
      m_trace += line;
    });
  }
  void TearDown() override {
    // The sink is removed first because it captures this fixture and must not be called once the
    // fixture is gone.
    SetWriterTraceSink({});
    // The graph is stopped before any filter is released, so no streaming thread is still
    // delivering into a released filter.
    if (m_control) m_control->Stop();
    for (IBaseFilter* filter : m_sources) filter->Release();
    if (m_encoder) m_encoder->Release();
    if (m_events) m_events->Release();
    if (m_control) m_control->Release();
    if (m_graph) m_graph->Release();
  }

  // Sources are kept in m_sources so that TearDown releases them after the graph has stopped.
  CTestPushSource* AddSource(PushSourceConfig config, const char16_t* name) {
    CTestPushSource* source = CTestPushSource::Create(config);
    m_sources.push_back(source);
    EXPECT_EQ(m_graph->AddFilter(source, name), S_OK);
    return source;
  }
  // ConnectDirect with no media type lets the pins agree on one of the source's types. The writer
  // pin's CheckMediaType decides whether the connection succeeds.
  HRESULT ConnectVideo(PushSourceConfig config) {
    return m_graph->ConnectDirect(AddSource(std::move(config), u"Video source")->OutputPin(), m_encoder->VideoPin(),
                                  nullptr);
  }
  HRESULT ConnectAudio(PushSourceConfig config) {
    return m_graph->ConnectDirect(AddSource(std::move(config), u"Audio source")->OutputPin(), m_encoder->AudioPin(),
                                  nullptr);
  }
  std::string Trace() {
    std::lock_guard<std::mutex> lock(m_traceLock);
    return m_trace;
  }
  // Waits up to 10 seconds. A timeout, an abort or any completion code other than EC_COMPLETE
  // counts as not completing.
  bool Completes() {
    LONG code = 0;
    return m_events->WaitForCompletion(10000, &code) == S_OK && code == EC_COMPLETE;
  }

  IFilterGraph* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  CTestEncoder* m_encoder = nullptr;
  std::vector<IBaseFilter*> m_sources;
  std::mutex m_traceLock;
  std::string m_trace;
};

// One RGB24 16x8 type with 4,096-byte buffers, which have room for a 384-byte picture plus a
// metadata blob behind it.
PushSourceConfig VideoSource(std::vector<PushItem> items) {
  PushSourceConfig config;
  config.types = {VideoType(MEDIASUBTYPE_RGB24)};
  config.bufferSize = 4096;
  config.items = std::move(items);
  return config;
}

// Times start at 5,000,000, so the expected output, counted from 0, shows the rebasing: each start
// minus the first sample's 5,000,000.
TEST_F(EncoderGraph, HoldsSamplesUntilRunAndRebasesTheirTimes) {
  std::vector<PushItem> items = {PushItem::Timed(Picture(1), 5000000, 5400000),
                                 PushItem::Timed(Picture(2), 5400000, 5800000),
                                 PushItem::Timed(Picture(3), 5800000, 6200000),
                                 PushItem::Timed(Picture(4), 6200000, 6600000),
                                 PushItem::Timed(Picture(5), 0, 0)};
  // The preroll sample is delivered but must not be encoded, which is why Picture(3) is missing
  // from the expected list.
  items[2].preroll = true;
  items[4].timed = false;   // keeps the times of the sample before it
  ASSERT_EQ(ConnectVideo(VideoSource(items)), S_OK);

  ASSERT_EQ(m_control->Pause(), S_OK);
  // Paused: the first sample waits at the gate and the writer has not started.
  EXPECT_FALSE(m_encoder->WaitFor([this] { return m_encoder->VideoCount() > 0; }, 200ms));
  // Starts() is 0 while paused and 1 after Run, which shows the writer's start waits for Run
  // rather than Pause.
  EXPECT_EQ(m_encoder->Starts(), 0);

  ASSERT_EQ(m_control->Run(), S_OK);
  ASSERT_TRUE(Completes());
  EXPECT_EQ(m_encoder->Starts(), 1);
  const std::vector<EncodedItem> video = m_encoder->Video();
  const struct {
    BYTE value;
    REFERENCE_TIME time;
  } kExpected[] = {{1, 0}, {2, 400000}, {4, 1200000}, {5, 1200000}};
  ASSERT_EQ(video.size(), std::size(kExpected));
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].data, Picture(kExpected[i].value)) << i;
    EXPECT_EQ(video[i].time, kExpected[i].time) << i;
  }
  // The filter reports the video pin's rebased position.
  zarn::test::Ptr<IMediaSeeking> seeking;
  ASSERT_EQ(m_encoder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  LONGLONG current = -1;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  // This is the last sample's rebased start; its stop would be 6,600,000 − 5,000,000 = 1,600,000.
  EXPECT_EQ(current, 1200000);
  // With only the video stream connected, the all-streams-ended step ran exactly once.
  EXPECT_EQ(m_encoder->AllEnded(), 1);
}

TEST_F(EncoderGraph, PassesTheBlobBehindEachFrameWhileMetadataIsWanted) {
  std::vector<PushItem> items;
  // Appends the blob after the picture in one buffer but sets the sample's actual length to the
  // picture alone. The blob therefore lies past the data the pin treats as the frame.
  auto withBlob = [](std::vector<BYTE> picture, const std::vector<BYTE>& blob, REFERENCE_TIME start) {
    const LONG actual = static_cast<LONG>(picture.size());
    picture.insert(picture.end(), blob.begin(), blob.end());
    PushItem item = PushItem::Timed(std::move(picture), start, start + 400000);
    item.actual = actual;
    return item;
  };
  // This first sample starts at 1,000,000, so rebased times run from 0 and this frame's blob gets
  // 0 to 400,000.
  items.push_back(withBlob(Picture(1), Blob(7), 1000000));
  // No blob: what follows the picture in the buffer is not a blob's tag.
  items.push_back(withBlob(Picture(2), std::vector<BYTE>(16, 0), 1400000));
  items.push_back(withBlob({}, Blob(9), 1800000));                  // a blob alone: no picture
  // The list's length field at offset 4 is overwritten with 0x100000 (1,048,576), far past the
  // 4,096-byte buffer. The trace checked below reports that same number.
  std::vector<BYTE> oversized = Blob(3);
  const DWORD huge = 0x100000;
  std::memcpy(oversized.data() + 4, &huge, 4);
  items.push_back(withBlob(Picture(4), oversized, 2200000));
  ASSERT_EQ(ConnectVideo(VideoSource(items)), S_OK);
  // Set after connecting and before Run, so the flag holds for every sample of the run.
  m_encoder->m_bMetadataWanted = TRUE;
  ASSERT_EQ(m_control->Run(), S_OK);
  ASSERT_TRUE(Completes());

  const std::vector<MetadataItem> metadata = m_encoder->Metadata();
  // There are three entries, one each for the first three items; the oversized blob yields none.
  ASSERT_EQ(metadata.size(), 3u);
  EXPECT_EQ(metadata[0].blob, Blob(7));
  EXPECT_EQ(metadata[0].start, 0);
  EXPECT_EQ(metadata[0].stop, 400000);
  // The frame whose trailing bytes are no blob still gets an entry, empty and timed 0 to 0.
  EXPECT_TRUE(metadata[1].blob.empty());
  EXPECT_EQ(metadata[1].start, 0);
  EXPECT_EQ(metadata[1].stop, 0);
  EXPECT_EQ(metadata[2].blob, Blob(9));
  // 1,800,000 − 1,000,000 = 800,000.
  EXPECT_EQ(metadata[2].start, 800000);
  EXPECT_NE(Trace().find("CEncoderVideoPin::SendMetadata() : Atom Size (1048576) exceeds buffer size"),
            std::string::npos);
  // The sample without data is no picture; the one with an oversized blob is still a picture.
  const std::vector<EncodedItem> video = m_encoder->Video();
  // Three pictures from four items, because the blob-only sample adds none.
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[0].data, Picture(1));
  EXPECT_EQ(video[1].data, Picture(2));
  EXPECT_EQ(video[2].data, Picture(4));
}

TEST_F(EncoderGraph, EndsTheMovieWhenBothStreamsHaveEnded) {
  ASSERT_EQ(
      ConnectVideo(VideoSource({PushItem::Timed(Picture(1), 0, 400000), PushItem::Timed(Picture(2), 400000, 800000)})),
      S_OK);
  PushSourceConfig audio;
  audio.types = {PcmType(48000)};
  // 4 × 4,800 bytes is 4,800 stereo 16-bit frames, 0.1 s at 48 kHz, matching the 1,000,000-unit
  // span of each item.
  std::vector<BYTE> second(4 * 4800, 0x11);
  // Audio starts at 2,000,000 while video starts at 0, and audio output is rebased to its own
  // first sample.
  audio.items = {PushItem::Timed(second, 2000000, 3000000),
                 PushItem::Timed(std::vector<BYTE>(4 * 4800, 0x22), 3000000, 4000000)};
  ASSERT_EQ(ConnectAudio(audio), S_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  ASSERT_TRUE(Completes());
  EXPECT_EQ(m_encoder->AllEnded(), 1);
  EXPECT_EQ(m_encoder->Video().size(), 2u);
  // Equal formats pass Soundwright unchanged, rebased to the first audio sample.
  const std::vector<EncodedItem> audioOut = m_encoder->Audio();
  ASSERT_EQ(audioOut.size(), 2u);
  EXPECT_EQ(audioOut[0].data, second);
  EXPECT_EQ(audioOut[0].time, 0);
  // 3,000,000 − 2,000,000.
  EXPECT_EQ(audioOut[1].time, 1000000);
  // 2 channels × 16 bits / 8 = 4, from PcmType's defaults.
  EXPECT_EQ(m_encoder->m_audioFormat.nBlockAlign, 4);
  // With 16-bit samples the audio code stays kFourccTwos; the options test below shows 24 bits
  // changing it.
  EXPECT_EQ(m_encoder->m_options.audioFourcc, kFourccTwos);
}

TEST_F(EncoderGraph, AFailedAudioSetUpEndsBothStreamsAndRefusesToPause) {
  ASSERT_EQ(ConnectVideo(VideoSource({PushItem::Timed(Picture(1), 0, 400000)})), S_OK);
  // The audio set-up fails while the graph goes to running, even though no audio pin is connected.
  m_encoder->m_initAudioResult = E_OUTOFMEMORY;
  // Run returns the set-up's own result rather than a generic failure.
  EXPECT_EQ(m_control->Run(), E_OUTOFMEMORY);
  EXPECT_EQ(m_encoder->Starts(), 0);
  EXPECT_EQ(m_encoder->AllEnded(), 1);
  // The flag stays false after the failure, and a later Pause on the encoder returns E_FAIL.
  EXPECT_FALSE(m_encoder->m_bCanRun);
  // Stopped first so that the direct Pause call starts from the stopped state.
  m_control->Stop();
  EXPECT_EQ(m_encoder->Pause(), E_FAIL);
  EXPECT_TRUE(m_encoder->Video().empty());
}

TEST_F(EncoderGraph, CompressedVideoPassesFramewrightByForItsDirectConvertCodec) {
  m_encoder->m_videoCodecId = CODEC_DVCPRODirect;
  PushSourceConfig config;
  // DV50 at 720x480 with 333,667 units per frame, so 10,000,000 / 333,667 ≈ 29.97 frames/s.
  config.types = {VideoType(MEDIASUBTYPE_DV50, FORMAT_VideoInfo, 333667, 720, 480)};
  config.bufferSize = 4096;
  config.items = {PushItem::Timed(std::vector<BYTE>(1000, 0x5A), 0, 333667)};
  // The connection alone sets the direct flag, qualification, bit rate, raster, rate and
  // compression code from the pin's type, before any Run.
  ASSERT_EQ(ConnectVideo(config), S_OK);
  EXPECT_TRUE(m_encoder->m_bDirectVideo);
  EXPECT_TRUE(m_encoder->m_bSourceQualifies);
  EXPECT_EQ(m_encoder->m_videoBitRate, 50000000u);
  EXPECT_EQ(m_encoder->m_frameWidth, 720);
  EXPECT_DOUBLE_EQ(m_encoder->m_frameRate, 10000000.0 / 333667);
  // The compression code is the type's biCompression, which VideoType sets for every subtype other
  // than RGB24.
  EXPECT_EQ(m_encoder->m_options.compressionId, MakeFourcc("dvhp"));
  ASSERT_EQ(m_control->Run(), S_OK);
  ASSERT_TRUE(Completes());
  const std::vector<EncodedItem> video = m_encoder->Video();
  ASSERT_EQ(video.size(), 1u);
  // The 1,000 bytes reach the encoder byte for byte.
  EXPECT_EQ(video[0].data, std::vector<BYTE>(1000, 0x5A));
}

TEST_F(EncoderGraph, ASourceThatDoesNotQualifyKeepsTheGraphFromPausing) {
  m_encoder->m_videoCodecId = CODEC_DNxHDDirect;
  // RGB24 connects under the DNxHD direct codec (the pin table accepts it) but does not qualify as
  // a direct-convert source.
  ASSERT_EQ(ConnectVideo(VideoSource({PushItem::Timed(Picture(1), 0, 400000)})), S_OK);
  EXPECT_FALSE(m_encoder->m_bSourceQualifies);
  EXPECT_NE(Trace().find("CFCPVideoPin::CompleteConnect() : Source file didn't qualify for DnxHD direct convert"),
            std::string::npos);
  // The failure comes at Pause rather than at connection, and the writer never starts.
  EXPECT_TRUE(FAILED(m_control->Pause()));
  EXPECT_EQ(m_encoder->Starts(), 0);
}

// Media types straight to the pins, no graph.
class WriterPins : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    m_encoder = new CTestEncoder(&hr);
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override { m_encoder->Release(); }
  // The static casts rely on VideoPin and AudioPin returning these pin classes.
  CFCPVideoPin* Video() { return static_cast<CFCPVideoPin*>(m_encoder->VideoPin()); }
  CFCPAudioPin* Audio() { return static_cast<CFCPAudioPin*>(m_encoder->AudioPin()); }
  CTestEncoder* m_encoder = nullptr;
};

TEST_F(WriterPins, VideoTypesAgainstTheChosenCodec) {
  // The format type is set but no format buffer is allocated.
  CMediaType noFormat(&MEDIATYPE_Video);
  noFormat.SetSubtype(&MEDIASUBTYPE_RGB24);
  noFormat.SetFormatType(&FORMAT_VideoInfo);
  // Reallocating to 40 bytes keeps the VideoInfo format type but makes the block shorter than a
  // VIDEOINFOHEADER.
  CMediaType shortFormat = VideoType(MEDIASUBTYPE_RGB24);
  shortFormat.ReallocFormatBuffer(40);
  CMediaType audioMajor = VideoType(MEDIASUBTYPE_RGB24);
  audioMajor.SetType(&MEDIATYPE_Audio);
  // The IMX bit rates straddle the accepted range of 28,000,000 to 60,000,000 b/s by one 400-b/s
  // step on each side, the smallest step a sequence header can express.
  const struct {
    const char* name;
    CMediaType type;
    const GUID* codec;
    bool videoFilter;
    HRESULT expected;
    DWORD bitRate;   // the video bit rate afterwards (it starts at 6,000,000)
  } kCases[] = {
      {"RGB24 for a coding codec", VideoType(MEDIASUBTYPE_RGB24), &CODEC_DNxHD, false, S_OK, 6000000},
      {"RGB24 for a Direct Convert codec", VideoType(MEDIASUBTYPE_RGB24), &CODEC_ProRes422Direct, true, S_OK, 6000000},
      {"RGB24 as VIDEOINFOHEADER2", VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2), &CODEC_DV, false, S_OK, 6000000},
      {"RGB32", VideoType(MEDIASUBTYPE_RGB32), &CODEC_DV, false, E_INVALIDARG, 6000000},
      {"no format block", noFormat, &CODEC_DV, false, E_INVALIDARG, 6000000},
      {"a short format block", shortFormat, &CODEC_DV, false, E_INVALIDARG, 6000000},
      {"an audio major type", audioMajor, &CODEC_DV, false, E_INVALIDARG, 6000000},
      {"DV50 for DVCPRO Direct Convert", VideoType(MEDIASUBTYPE_DV50), &CODEC_DVCPRODirect, false, S_OK, 50000000},
      {"DV25 for DVCPRO Direct Convert", VideoType(MEDIASUBTYPE_DV25), &CODEC_DVCPRODirect, false, S_OK, 25000000},
      {"dvsd for DVCPRO Direct Convert", VideoType(MEDIASUBTYPE_dvsd), &CODEC_DVCPRODirect, false, S_OK, 25000000},
      {"DV50 for DVCPRO (coding)", VideoType(MEDIASUBTYPE_DV50), &CODEC_DVCPRO, false, E_INVALIDARG, 6000000},
      {"DV100 for DVCPRO HD Direct Convert", VideoType(MEDIASUBTYPE_DV100), &CODEC_DVCPROHDDirect, false, S_OK, 6000000},
      {"DV100 for DVCPRO Direct Convert", VideoType(MEDIASUBTYPE_DV100), &CODEC_DVCPRODirect, false, E_INVALIDARG, 6000000},
      {"ProRes for its Direct Convert", VideoType(MEDIASUBTYPE_ProRes), &CODEC_ProRes422Direct, false, S_OK, 6000000},
      {"DNxHD for its Direct Convert", VideoType(MEDIASUBTYPE_DNxHD), &CODEC_DNxHDDirect, false, S_OK, 6000000},
      {"DNxHD with a video filter set", VideoType(MEDIASUBTYPE_DNxHD), &CODEC_DNxHDDirect, true, E_INVALIDARG, 6000000},
      {"ProResAlt", VideoType(MEDIASUBTYPE_ProResAlt), &CODEC_ProRes422Direct, false, E_INVALIDARG, 6000000},
      {"IMX at 27,999,600 b/s", Mpeg2Type(27999600), &CODEC_IMXDirect, false, E_INVALIDARG, 6000000},
      {"IMX at 28,000,000 b/s", Mpeg2Type(28000000), &CODEC_IMXDirect, false, S_OK, 28000000},
      {"IMX at 60,000,000 b/s", Mpeg2Type(60000000), &CODEC_IMXDirect, false, S_OK, 60000000},
      {"IMX at 60,000,400 b/s", Mpeg2Type(60000400), &CODEC_IMXDirect, false, E_INVALIDARG, 6000000},
      {"MPEG-2 for HDV Direct Convert, any rate", Mpeg2Type(19000000, 1440, 1080), &CODEC_HDVDirect, false, S_OK,
       6000000},
      {"MPEG-2 for XDCAM Direct Convert", Mpeg2Type(35000000, 1280, 720), &CODEC_XDCAMDirect, false, S_OK, 6000000},
      {"an IMX raster for HDV Direct Convert", Mpeg2Type(50000000), &CODEC_HDVDirect, false, E_INVALIDARG, 6000000},
      {"an IMX raster for XDCAM Direct Convert", Mpeg2Type(30000000), &CODEC_XDCAMDirect, false, E_INVALIDARG,
       6000000},
      {"MPEG-2 for IMX (coding)", Mpeg2Type(50000000), &CODEC_IMX, false, E_INVALIDARG, 6000000},
  };
  // Each case builds its own encoder, so the codec, flags and bit rate of one case cannot leak
  // into the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = S_OK;
    CTestEncoder* encoder = new CTestEncoder(&hr);
    encoder->m_videoCodecId = *c.codec;
    encoder->m_bVideoFilterSet = c.videoFilter;
    EXPECT_EQ(static_cast<CFCPVideoPin*>(encoder->VideoPin())->CheckMediaType(&c.type), c.expected);
    // A refused type leaves the bit rate at 6,000,000; accepted DV and IMX types set it, e.g.
    // 28,000,000 b/s (70,000 × 400) for the lowest IMX rate.
    EXPECT_EQ(encoder->m_videoBitRate, c.bitRate);
    // The direct flag follows acceptance of a compressed subtype. RGB24 leaves it clear even under
    // a direct-convert codec.
    EXPECT_EQ(encoder->m_bDirectVideo, c.expected == S_OK && *c.type.Subtype() != MEDIASUBTYPE_RGB24);
    encoder->Release();
  }
}

// HDV and XDCAM Direct Convert refuse a raster they have no codec type for when the pins connect, saying which
// codec would take the source.
TEST_F(WriterPins, LongGopDirectConvertNamesTheCodecThatTakesARasterItRefuses) {
  const struct {
    const GUID* codec;
    CMediaType type;
    const char* expected;   // "" when accepted
  } kCases[] = {
      {&CODEC_HDVDirect, Mpeg2Type(50000000, 720, 608),
       "HDV Direct Convert has no QuickTime codec type for the source's MPEG-2 video (720x608, frame rate code 4, "
       "50 Mb/s); IMX Direct Convert takes it"},
      {&CODEC_XDCAMDirect, Mpeg2Type(30000000, 720, 512),
       "XDCAM Direct Convert has no QuickTime codec type for the source's MPEG-2 video (720x512, frame rate code 4, "
       "30 Mb/s); IMX Direct Convert takes it"},
      {&CODEC_XDCAMDirect, Mpeg2Type(15000000, 1920, 1080),
       "XDCAM Direct Convert has no QuickTime codec type for the source's MPEG-2 video (1920x1080, frame rate code "
       "4, 15 Mb/s); no Direct Convert codec takes it"},
      {&CODEC_HDVDirect, Mpeg2Type(25000000, 1440, 1080), ""},
  };
  // One encoder serves every case, so the accepted last case also shows that a type that is
  // accepted clears Refusal().
  for (const auto& c : kCases) {
    m_encoder->m_videoCodecId = *c.codec;
    // An empty expected text means acceptance; any refusal is E_INVALIDARG.
    EXPECT_EQ(Video()->CheckMediaType(&c.type), *c.expected ? E_INVALIDARG : S_OK);
    EXPECT_EQ(Video()->Refusal(), c.expected);
  }
}

// A 1080-line stream whose source found no sequence header in its first frame: the header it announces in
// place of one (an IMX one), or the bytes before that frame's first picture, are not the stream's. HDV and XDCAM
// refuse nothing for them; the rate is the stream's, and the movie takes its format from the frames. IMX finds no
// bit rate in them.
TEST_F(WriterPins, AHeaderThatIsNotTheStreamsOwnDecidesNothing) {
  // Both types carry a 720x512 header at 30,000,000 b/s, while their bitmap header says 1440x1080
  // at 400,000 units per frame.
  CMediaType imxHeader = Mpeg2Type(30000000, 720, 512);
  CMediaType noHeader = Mpeg2Type(30000000, 720, 512);
  for (CMediaType* type : {&imxHeader, &noHeader}) {
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(type->Format());
    info->hdr.bmiHeader.biWidth = 1440;
    info->hdr.bmiHeader.biHeight = 1080;
    info->hdr.AvgTimePerFrame = 400000;
  }
  // Overwriting the first four header bytes means the second type's header no longer opens with a
  // sequence start code.
  std::memset(reinterpret_cast<MPEG2VIDEOINFO*>(noHeader.Format())->dwSequenceHeader, 0x5A, 4);
  for (const GUID* codec : {&CODEC_HDVDirect, &CODEC_XDCAMDirect}) {
    for (const CMediaType* type : {&imxHeader, &noHeader}) {
      m_encoder->m_videoCodecId = *codec;
      // Reset before each call, so 25.0 afterwards proves SetMediaType took the rate from
      // AvgTimePerFrame: 10,000,000 / 400,000 = 25.
      m_encoder->m_frameRate = 29.97;
      EXPECT_EQ(Video()->CheckMediaType(type), S_OK);
      EXPECT_EQ(Video()->Refusal(), "");
      ASSERT_EQ(Video()->SetMediaType(type), S_OK);
      EXPECT_EQ(m_encoder->m_frameRate, 25.0);
    }
  }
  m_encoder->m_videoCodecId = CODEC_IMXDirect;
  EXPECT_EQ(Video()->CheckMediaType(&imxHeader), E_INVALIDARG);
}

TEST_F(WriterPins, VideoTypesSetTheStreamValues) {
  // The input rate of the pin snaps to the NTSC rates; other rates stay.
  const struct {
    REFERENCE_TIME avgTimePerFrame;
    double rate;
  } kRates[] = {{333667, 30000.0 / 1001}, {333722, 30000.0 / 1001}, {333890, 10000000.0 / 333890}, {400000, 25.0},
                {0, 30.0}};
  for (const auto& r : kRates) {
    CMediaType type = VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, r.avgTimePerFrame, 1920, 1080);
    ASSERT_EQ(Video()->SetMediaType(&type), S_OK);
    EXPECT_DOUBLE_EQ(Video()->InputFrameRate(), r.rate) << r.avgTimePerFrame;
    EXPECT_EQ(Video()->InputWidth(), 1920);
    EXPECT_EQ(Video()->InputHeight(), 1080);
  }
  // A DNxHD stream gives the writer its rate, size and compression code.
  CMediaType dnxhd = VideoType(MEDIASUBTYPE_DNxHD, FORMAT_VideoInfo2, 333667, 1280, 720);
  ASSERT_EQ(Video()->SetMediaType(&dnxhd), S_OK);
  // The writer keeps 10,000,000 / 333,667 unsnapped here, unlike the pin's input rate above.
  EXPECT_DOUBLE_EQ(m_encoder->m_frameRate, 10000000.0 / 333667);
  EXPECT_EQ(m_encoder->m_frameWidth, 1280);
  EXPECT_EQ(m_encoder->m_frameHeight, 720);
  // MPEG-2 takes its rate from the sequence header's frame_rate_code (4: 29.97).
  CMediaType mpeg2 = Mpeg2Type(50000000);
  m_encoder->m_frameRate = 25;
  ASSERT_EQ(Video()->SetMediaType(&mpeg2), S_OK);
  // Exactly 29.97, neither 30,000/1,001 nor the 25 set just before.
  EXPECT_EQ(m_encoder->m_frameRate, 29.97);
}

TEST_F(WriterPins, AudioTypes) {
  CMediaType noFormat(&MEDIATYPE_Audio);
  noFormat.SetSubtype(&MEDIASUBTYPE_PCM);
  // A float tag under a float subtype, to separate the subtype check from the tag check of the
  // case before.
  CMediaType floatSubtype = PcmType(48000, WAVE_FORMAT_IEEE_FLOAT);
  floatSubtype.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
  CMediaType videoMajor = PcmType(48000);
  videoMajor.SetType(&MEDIATYPE_Video);
  CMediaType otherFormat = PcmType(48000);
  otherFormat.SetFormatType(&FORMAT_VideoInfo);
  // Of these cases, only 44,100 and 48,000 Hz PCM with an audio major type and a WaveFormatEx
  // block are accepted; one hertz off, or 96 kHz, is refused.
  const struct {
    const char* name;
    CMediaType type;
    HRESULT expected;
  } kCases[] = {
      {"48 kHz", PcmType(48000), S_OK},
      {"44.1 kHz 24 bits 6 channels", PcmType(44100, WAVE_FORMAT_PCM, 6, 24), S_OK},
      {"48,001 Hz", PcmType(48001), E_INVALIDARG},
      {"96 kHz", PcmType(96000), E_INVALIDARG},
      {"IEEE float in a PCM subtype", PcmType(48000, WAVE_FORMAT_IEEE_FLOAT), E_INVALIDARG},
      {"IEEE float", floatSubtype, E_INVALIDARG},
      {"extensible", PcmType(48000, WAVE_FORMAT_EXTENSIBLE), E_INVALIDARG},
      {"no format block", noFormat, E_INVALIDARG},
      {"a video major type", videoMajor, E_INVALIDARG},
      {"another format type", otherFormat, E_INVALIDARG},
  };
  for (const auto& c : kCases) EXPECT_EQ(Audio()->CheckMediaType(&c.type), c.expected) << c.name;
  CMediaType type = PcmType(44100, WAVE_FORMAT_PCM, 6, 24);
  // SetMediaType keeps the input format, as the channel count and sample size read back show.
  ASSERT_EQ(Audio()->SetMediaType(&type), S_OK);
  EXPECT_EQ(Audio()->InputFormat().nChannels, 6);
  EXPECT_EQ(Audio()->InputFormat().wBitsPerSample, 24);
}

TEST_F(WriterPins, TwentyFourBitAudioKeepsTheAacCode) {
  // 24-bit samples turn kFourccTwos into kFourccIn24 and 16 bits turn kFourccIn24 back, while the
  // AAC code is kept at either size.
  const struct {
    DWORD fourcc;
    WORD bits;
    DWORD expected;
  } kCases[] = {{kFourccTwos, 24, kFourccIn24}, {kFourccIn24, 16, kFourccTwos}, {kFourccMp4a, 24, kFourccMp4a},
                {kFourccTwos, 16, kFourccTwos}};
  for (const auto& c : kCases) {
    FCPWriterOptions options;
    options.audioFourcc = c.fourcc;
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 4, 48000, 0, 0, c.bits, 0};
    ASSERT_EQ(options.CompleteAudioFormat(&format), S_OK);
    EXPECT_EQ(options.audioFourcc, c.expected);
    // Block align and byte rate are filled in: 4 × 24 / 8 = 12 and 48,000 × 12 = 576,000 for 24
    // bits, or 8 and 384,000 for 16 bits.
    EXPECT_EQ(format.nBlockAlign, 4 * c.bits / 8);
    EXPECT_EQ(format.nAvgBytesPerSec, 48000u * format.nBlockAlign);
  }
  FCPWriterOptions options;
  WAVEFORMATEX tooMany{WAVE_FORMAT_PCM, 33, 48000, 0, 0, 16, 0};
  EXPECT_EQ(options.CompleteAudioFormat(&tooMany), E_INVALIDARG);
}

}  // namespace

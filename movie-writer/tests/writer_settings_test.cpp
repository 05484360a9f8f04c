// The writer's job documents as tables: settings, file and label elements in, writer fields out.
#include "TestEncoder.h"

#include "WriterSettings.h"

#include <testsupport/ComHolders.h>
#include <testsupport/TempFolder.h>
#include <testsupport/TestRegistryFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

namespace {

using zarn::test::Bstr;
template <class T>
using Ref = zarn::test::Ptr<T>;

constexpr char kContainerOpen[] = R"(<container uuid="E5E75F21-08AF-46BD-B68F-1AAB15262A13" type="movie">)";
constexpr char kDnxhd[] = "6A73DB2F-E0BF-44C3-8A89-B96C754F3D0E";
constexpr char kAac[] = "1FB17A0C-F10E-48CF-A7AA-8577EC52EBB8";
constexpr char kMpeg4[] = "BDF6D299-6F93-4940-885E-48E38BCACD0C";
constexpr char kRawPcm[] = "68F20774-3EA0-492B-BD21-D0818A686660";

std::string Codec(const char* uuid, const char* type, const std::string& children) {
  return std::string("<codec uuid=\"") + uuid + "\" type=\"" + type + "\">" + children + "</codec>";
}

std::string Container(const std::string& content) { return kContainerOpen + content + "</container>"; }

Ref<IXMLDOMDocument> Load(const std::string& xml) {
  Ref<IXMLDOMDocument> document;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&document)),
            S_OK);
  Bstr text(win32::Utf8ToWide(xml).c_str());
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(text, &ok), S_OK) << xml;
  return document;
}

Ref<IXMLDOMNode> Root(IXMLDOMDocument* document) {
  Ref<IXMLDOMElement> root;
  document->get_documentElement(&root);
  return root.As<IXMLDOMNode>(IID_IXMLDOMNode);
}

struct Encoder {
  explicit Encoder(bool mp4 = false) : filter(new CTestEncoder(&hr, mp4)) { EXPECT_EQ(hr, S_OK); }
  ~Encoder() { filter->Release(); }
  CTestEncoder* operator->() const { return filter; }
  HRESULT hr = S_OK;
  CTestEncoder* filter;
};

struct SettingsCase {
  const char* name;
  std::string xml;
  HRESULT expected;
  std::function<void(CTestEncoder&)> check;
  bool mp4 = false;
};

TEST(WriterSettings, ContainerDocumentsSetTheWriterFields) {
  const SettingsCase kCases[] = {
      {"another filter's container changes nothing",
       R"(<container uuid="E5E75F21-08AF-46BD-B68F-1AAB15262A14" type="movie">)" +
           Codec(kDnxhd, "movie", "<frame-width>1920</frame-width>") + "</container>",
       E_INVALIDARG, [](CTestEncoder& w) { EXPECT_EQ(w.m_frameWidth, 720); }},
      {"a container of another type", R"(<container uuid="E5E75F21-08AF-46BD-B68F-1AAB15262A13" type="audio"/>)",
       E_INVALIDARG, [](CTestEncoder&) {}},
      {"not a container", R"(<file uuid="E5E75F21-08AF-46BD-B68F-1AAB15262A13" type="movie"/>)", E_INVALIDARG,
       [](CTestEncoder&) {}},
      {"DNxHD with a 1080p profile, low quality and stereo tracks",
       Container(Codec(kDnxhd, "movie",
                       "<video-profile uuid=\"DC259032-B043-4DD4-82A7-139962213A2E\">HD 1080p 25"
                       "<frame-width>1920</frame-width><frame-height>1080</frame-height><frame-rate>25</frame-rate>"
                       "<frame-mode>Progressive</frame-mode></video-profile>"
                       "<DNXquality>Low</DNXquality><channels>8</channels><sample-size>24</sample-size>"
                       "<enable-stereo-audio-tracks>TRUE</enable-stereo-audio-tracks>"
                       "<audio-big-endian>true</audio-big-endian><fast-start>yes</fast-start>")),
       S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_videoCodecId, CODEC_DNxHD);
         EXPECT_EQ(w.m_audioCodecId, CODEC_DNxHD);
         EXPECT_EQ(w.m_frameWidth, 1920);
         EXPECT_EQ(w.m_frameHeight, 1080);
         EXPECT_EQ(w.m_frameRate, 25.0);
         EXPECT_EQ(w.m_outputFrameType, OutputFrameProgressive);
         EXPECT_EQ(w.m_options.dnxhdQuality, 1u);
         EXPECT_EQ(w.m_audioFormat.nChannels, 8);
         EXPECT_EQ(w.m_audioFormat.wBitsPerSample, 24);
         EXPECT_EQ(w.m_options.channelsPerTrack, 2u);
         EXPECT_TRUE(w.m_options.bigEndianAudio);
         EXPECT_FALSE(w.m_options.fastStart);
         EXPECT_EQ(w.m_options.mpeg4CodecType, 0u);
         EXPECT_EQ(w.m_options.mpeg4FrameRate, 25u << 16);
       }},
      {"an interlaced profile reads as upper field first",
       Container(Codec(kDnxhd, "movie",
                       "<video-profile>HD 1080i 29.97<frame-width>1920</frame-width><frame-rate>29.97</frame-rate>"
                       "<frame-mode>Interlaced</frame-mode></video-profile><DNXquality>Best</DNXquality>")),
       S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_outputFrameType, OutputFrameUpperFirst);
         EXPECT_EQ(w.m_frameRate, 29.97);
         EXPECT_EQ(w.m_options.dnxhdQuality, 2u);
         EXPECT_EQ(w.m_options.mpeg4FrameRate, 29u << 16 | static_cast<DWORD>(0.97 * 65536));
       }},
      {"29.975 snaps to 30000/1001", Container(Codec(kDnxhd, "movie", "<frame-rate>29.975</frame-rate>")), S_OK,
       [](CTestEncoder& w) { EXPECT_EQ(w.m_frameRate, 30000.0 / 1001); }},
      {"23.98 stays as written", Container(Codec(kDnxhd, "movie", "<frame-rate>23.98</frame-rate>")), S_OK,
       [](CTestEncoder& w) { EXPECT_EQ(w.m_frameRate, 23.98); }},
      {"a numeric frame window", Container(Codec(kDnxhd, "movie", "<frame-window>15</frame-window>")), S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_frameWindow, 15u);
         EXPECT_EQ(w.m_gopSubLength, 0u);
         EXPECT_EQ(w.m_options.mpeg4KeyFrameRate, 15u);
       }},
      {"a frame window of 15 frames in text", Container(Codec(kDnxhd, "movie", "<frame-window>15 GOP</frame-window>")),
       S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_frameWindow, 15u);
         EXPECT_EQ(w.m_gopSubLength, 5u);
       }},
      {"a frame window of 12 in text", Container(Codec(kDnxhd, "movie", "<frame-window>12x</frame-window>")), S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_frameWindow, 12u);
         EXPECT_EQ(w.m_gopSubLength, 4u);
       }},
      {"a GOP pattern the codec does not declare", Container(Codec(kDnxhd, "movie", "<frame-window>IBBP</frame-window>")),
       S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_frameWindow, 15u);
         EXPECT_EQ(w.m_gopSubLength, 0u);
       }},
      {"a codec the table does not know",
       Container(Codec("00000000-1111-2222-3333-444444444444", "movie", "<frame-width>640</frame-width>")),
       E_INVALIDARG, [](CTestEncoder& w) { EXPECT_EQ(w.m_frameWidth, 640); }},
      {"a number that does not convert", Container(Codec(kDnxhd, "movie", "<frame-height>tall</frame-height>")),
       DISP_E_TYPEMISMATCH, [](CTestEncoder& w) { EXPECT_EQ(w.m_frameHeight, 480); }},
      {"track enables: 0 and 33 ignored, 3 cleared",
       Container(Codec(kDnxhd, "movie",
                       "<enable-audio-track number=\"0\">false</enable-audio-track>"
                       "<enable-audio-track number=\"33\">false</enable-audio-track>"
                       "<enable-audio-track number=\"3\">false</enable-audio-track>")),
       S_OK,
       [](CTestEncoder& w) {
         for (DWORD i = 0; i < kMaxAudioTracks; ++i) EXPECT_EQ(w.m_options.trackEnabled[i], i == 2 ? 0 : 1) << i;
       }},
      {"timecode options with their children",
       Container(Codec(kDnxhd, "movie",
                       "<timecode>true<timecode-visible>true</timecode-visible>"
                       "<timecode-fcp-compatible>TRUE</timecode-fcp-compatible></timecode>")),
       S_OK,
       [](CTestEncoder& w) {
         EXPECT_TRUE(w.m_options.generateTimecode);
         EXPECT_TRUE(w.m_options.timecodeVisible);
         EXPECT_TRUE(w.m_options.timecodeFcpCompatible);
       }},
      {"the MPEG-4 movie codec",
       Container(Codec(kMpeg4, "video",
                       "<video-rate>2000000</video-rate><frame-rate>15</frame-rate><quality>100</quality>")),
       S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_videoCodecId, CODEC_MPEG4Movie);
         EXPECT_EQ(w.m_audioCodecId, GUID_NULL);
         EXPECT_EQ(w.m_options.mpeg4CodecType, kFourccMp4v);
         EXPECT_EQ(w.m_videoBitRate, 0u);
         EXPECT_EQ(w.m_options.mpeg4DataRate, 0u);
         EXPECT_EQ(w.m_options.mpeg4SpatialQuality, 1024u);
         EXPECT_EQ(w.m_options.mpeg4FrameRate, 15u << 16);
       },
       true},
      {"quality 0 keeps the spatial quality", Container(Codec(kMpeg4, "video", "<quality>0</quality>")), S_OK,
       [](CTestEncoder& w) { EXPECT_EQ(w.m_options.mpeg4SpatialQuality, 512u); }, true},
      {"AAC with a profile and tracks",
       Container(Codec(kAac, "audio",
                       "<audio-profile-mp4>Mono 96 kbps 48 kHz<audio-rate>96000</audio-rate><channels>1</channels>"
                       "<sample-rate>44100</sample-rate></audio-profile-mp4><tracks tracks=\"6\">6</tracks>")),
       S_OK,
       [](CTestEncoder& w) {
         EXPECT_EQ(w.m_audioCodecId, CODEC_AAC);
         EXPECT_EQ(w.m_videoCodecId, GUID_NULL);
         EXPECT_EQ(w.m_options.audioFourcc, kFourccMp4a);
         EXPECT_EQ(w.m_options.aacBitRate, 96000u);
         EXPECT_EQ(w.m_audioFormat.nChannels, 1);
         EXPECT_EQ(w.m_audioFormat.nSamplesPerSec, 44100u);
         EXPECT_EQ(w.m_options.audioTrackCount, 6u);
       },
       true},
      {"raw PCM", Container(Codec(kRawPcm, "audio", "<sample-size>16</sample-size>")), S_OK,
       [](CTestEncoder& w) { EXPECT_EQ(w.m_options.audioFourcc, kFourccTwos); }, true},
      // The writer hands channel c to track c / channels-per-track: more channels than 32 tracks hold, or a
      // part of a track, would run past its track tables.
      {"33 mono channels do not fit 32 tracks", Container(Codec(kDnxhd, "movie", "<channels>33</channels>")),
       E_INVALIDARG, [](CTestEncoder&) {}},
      {"3 channels do not fill stereo tracks",
       Container(Codec(kDnxhd, "movie",
                       "<channels>3</channels><enable-stereo-audio-tracks>true</enable-stereo-audio-tracks>")),
       E_INVALIDARG, [](CTestEncoder&) {}},
      {"64 channels fill 32 stereo tracks",
       Container(Codec(kDnxhd, "movie",
                       "<channels>64</channels><enable-stereo-audio-tracks>true</enable-stereo-audio-tracks>")),
       S_OK, [](CTestEncoder& w) { EXPECT_EQ(w.m_audioFormat.nChannels, 64); }},
      {"the last codec element of each kind wins",
       Container(Codec(kDnxhd, "movie", "<frame-width>1280</frame-width>") +
                 Codec(kDnxhd, "movie", "<frame-width>1920</frame-width>")),
       S_OK, [](CTestEncoder& w) { EXPECT_EQ(w.m_frameWidth, 1920); }},
      {"filters: audio by type or uuid to Soundwright, video to Framewright",
       Container(R"(<filter type="audio"/><filter uuid="455EE98A-761E-4641-8A20-BC87BBBD46EE" type="other"/>)"
                 R"(<filter type="other"/>)"),
       S_OK, [](CTestEncoder& w) { EXPECT_FALSE(w.m_bVideoFilterSet); }},
      {"a video filter configures the pre-processing", Container(R"(<filter type="video" name="Framewright"/>)"), S_OK,
       [](CTestEncoder& w) { EXPECT_TRUE(w.m_bVideoFilterSet); }},
  };
  for (const SettingsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Encoder encoder(c.mp4);
    Ref<IXMLDOMDocument> document = Load(c.xml);
    EXPECT_EQ(encoder->SetSettings(Root(document.get()).get()), c.expected);
    c.check(*encoder.filter);
  }
  Encoder encoder;
  EXPECT_EQ(encoder->SetSettings(nullptr), E_POINTER);
}

TEST(WriterSettings, TheTableListsTheMpeg4AndAudioCodecsOnlyWhenEnabled) {
  EXPECT_EQ(Encoder(false)->m_pCodecList->Count(), 13u);
  EXPECT_EQ(Encoder(true)->m_pCodecList->Count(), 16u);
  // The MPEG-4 codecs are refused while they are not listed.
  Encoder encoder(false);
  Ref<IXMLDOMDocument> document = Load(Container(Codec(kAac, "audio", "")));
  EXPECT_EQ(encoder->SetSettings(Root(document.get()).get()), E_INVALIDARG);
}

TEST(WriterSettings, FileElementsSetTheTargetAndTheSettings) {
  const struct {
    const char* name;
    std::string xml;
    HRESULT expected;
    const char16_t* path;
    LONG width;
  } kCases[] = {
      {"path before url", "<file path=\"/out/a.mov\" url=\"file:///b.mov\">" +
                              Container(Codec(kDnxhd, "movie", "<frame-width>1280</frame-width>")) + "</file>",
       S_OK, u"/out/a.mov", 1280},
      {"url when there is no path", "<file url=\"file:///b.mov\"><job>" + Container("") + "</job></file>", S_OK,
       u"file:///b.mov", 720},
      {"no container: the path is kept, the file refused", "<file path=\"/out/c.mov\"/>", E_INVALIDARG, u"/out/c.mov",
       720},
      {"not a file element", "<files path=\"/out/d.mov\"/>", E_INVALIDARG, nullptr, 720},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Encoder encoder;
    Ref<IXMLDOMDocument> document = Load(c.xml);
    EXPECT_EQ(encoder->SetFile(Root(document.get()).get()), c.expected);
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Video;
    ASSERT_EQ(encoder->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(mt.majortype, GUID_NULL);
    EXPECT_EQ(name ? std::u16string(name) : std::u16string(), c.path ? std::u16string(c.path) : std::u16string());
    CoTaskMemFree(name);
    EXPECT_EQ(encoder->m_frameWidth, c.width);
  }
}

TEST(WriterSettings, SetFileNameLoadsAJobFile) {
  zarn::test::CTempFolder folder("writer-settings");
  const std::filesystem::path job = folder / "job.xml";
  std::ofstream(job) << "<?xml version=\"1.0\"?><job><file path=\"/out/movie.mov\">"
                     << Container(Codec(kDnxhd, "movie", "<frame-height>720</frame-height>")) << "</file></job>";
  std::ofstream(folder / "broken.xml") << "<job><file path=";
  std::ofstream(folder / "nofile.xml") << "<job/>";

  Encoder encoder;
  EXPECT_EQ(encoder->SetFileName(win32::Utf8ToWide(job.string()).c_str(), nullptr), S_OK);
  EXPECT_EQ(encoder->m_frameHeight, 720);
  EXPECT_EQ(std::u16string(encoder->m_bstrTargetPath), u"/out/movie.mov");

  EXPECT_EQ(encoder->SetFileName(nullptr, nullptr), E_POINTER);
  for (const char* name : {"broken.xml", "nofile.xml", "missing.xml"})
    EXPECT_EQ(encoder->SetFileName(win32::Utf8ToWide((folder / name).string()).c_str(), nullptr), E_INVALIDARG)
        << name;
  // A name past the path limit is an error, not the success code 206.
  const std::u16string tooLong = u"/" + std::u16string(260, u'a');
  const HRESULT hr = encoder->SetFileName(tooLong.c_str(), nullptr);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(encoder->SetFileName(tooLong.substr(1).c_str(), nullptr), E_INVALIDARG);   // 260: tried, not found
}

TEST(WriterSettings, LabelsSetTheTimecodeAtTheWritersRate) {
  const std::string timecodeLabel = R"(<label uuid="1F3C112C-744A-4763-8914-1B1B622B5E86">)";
  const std::string editorLabel = R"(<label uuid="DED3C9D7-7BF4-40CF-A3E6-473742A8757E">)";
  const struct {
    const char* name;
    double rate;
    std::string xml;
    HRESULT expected;
    ULONG frameCount;
    LONG dropFrame;
    LONG startFrame;
    LONG endFrame;
  } kCases[] = {
      // At 25 frames/s one hour is 90,000 frames, read back as 01:00:00:00.
      {"one hour at 25", 25.0, timecodeLabel + "<timecode>00:00:00:00</timecode><timecode>01:00:00:00</timecode></label>",
       S_OK, 90000, 0, 0, 0},
      {"one hour at 29.97 non-drop", 29.97, timecodeLabel + "<timecode>01:00:00:00</timecode></label>", S_OK, 108000,
       0, 0, 0},
      {"drop-frame text", 25.0, timecodeLabel + "<timecode>01:00:00;00</timecode></label>", S_OK, 107892, 1, 0, 0},
      {"a timecode label without timecode", 25.0, timecodeLabel + "<other>01:00:00:00</other></label>", S_OK, 0, 0, 0,
       0},
      {"editor marks at 25", 25.0,
       editorLabel + "<editor><start>00:00:10:00</start><end>00:01:00:00</end></editor></label>", S_OK, 0, 0, 250,
       1500},
      {"an editor label with only a start", 25.0, editorLabel + "<editor><start>00:00:10:00</start></editor></label>",
       S_OK, 0, 0, 0, 0},
      {"not a label", 25.0, "<labels/>", E_INVALIDARG, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Encoder encoder;
    encoder->m_frameRate = c.rate;
    Ref<IXMLDOMDocument> document = Load(c.xml);
    EXPECT_EQ(encoder->SetLabel(Root(document.get()).get()), c.expected);
    EXPECT_EQ(encoder->m_labelStartTimecode.frameCount, c.frameCount);
    EXPECT_EQ(encoder->m_labelStartTimecode.dropFrame, c.dropFrame);
    EXPECT_EQ(encoder->m_labelStartFrame, c.startFrame);
    EXPECT_EQ(encoder->m_labelEndFrame, c.endFrame);
    if (c.frameCount) {
      // The writer later turns the frame count back into a timecode at its rate.
      TimecodeRecord back;
      ASSERT_EQ(TimecodeConverter::Convert(&back, TimecodeInputFrames, encoder->m_labelStartTimecode.frameRate,
                                          c.dropFrame, &c.frameCount),
                S_OK);
      EXPECT_EQ(back.hours, 1u);
      EXPECT_EQ(back.minutes, 0u);
    }
  }
  Encoder encoder;
  EXPECT_EQ(encoder->SetLabel(nullptr), E_POINTER);
}

class WriterRegistry : public ::testing::Test {
 protected:
  void SetUp() override { m_file = zarn::test::UseTestRegistryFile("writer-settings"); }
  void TearDown() override { zarn::test::DropTestRegistryFile(m_file); }
  std::filesystem::path m_file;
};

TEST_F(WriterRegistry, ReadsDwordSettingsWithDefaults) {
  EXPECT_EQ(ReadSettingsDword(kWriterSettingsKey, "fcp.encode.enable.mp4", 7), 7u);   // no key
  zarn::test::SetZarnSetting("fcp.encode.enable.mp4", 1);
  EXPECT_EQ(ReadSettingsDword(kWriterSettingsKey, "fcp.encode.enable.mp4", 0), 1u);
  EXPECT_EQ(ReadSettingsDword(kWriterSettingsKey, "missing", 3), 3u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWriterSettingsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegSetValueExA(key, "text", 0, REG_SZ, reinterpret_cast<const BYTE*>("12"), 3);
  RegCloseKey(key);
  EXPECT_EQ(ReadSettingsDword(kWriterSettingsKey, "text", 5), 5u);
}

}  // namespace

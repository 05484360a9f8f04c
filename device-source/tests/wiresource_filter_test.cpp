// Wiresource as the engine configures it: the video media types of each stream type, the job's pipe and stream
// elements, the label with its marks and options, the descriptions (read back by xmllint), the error text, and
// the session's start by Load against the simulator.
#include <dnssd_directory.h>
#include "Wiresource.h"

#include "CaptureErrors.h"
#include "CaptureSimulatorTest.h"
#include "CaptureTestSupport.h"
#include "CordavexMediaTypes.h"
#include "SimulatorFixture.h"
#include "WiresourceLimits.h"

#include "dshow_testfilters/test_filters.h"
#include "testsupport/DebugCapture.h"
#include "testsupport/FilterGraph.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace zarn::test;

// The bit rate an MPEG-2 sequence header announces: 18 bits from byte 8 on, in units of 400 bit/s.
DWORD SequenceHeaderBitRate(const BYTE* header) {
  // The value is split across three bytes: all of header[8] as bits 17-10, all of header[9] as
  // bits 9-2, and the top two bits of header[10] as bits 1-0.
  const DWORD bits = DWORD(header[8]) << 10 | DWORD(header[9]) << 2 | DWORD(header[10]) >> 6;
  return bits * 400;
}

// Builds each stream type's video media type from a path, a PAL flag and a bit rate, then reads
// every field back, including the MPEG-2 sequence header for IMX.
TEST(CordavexMediaTypes, EachStreamTypeHasItsRasterSubtypeAndSize) {
  struct Case {
    const char* path;
    bool pal;
    DWORD bitRate;
    const GUID* subtype;
    LONG width, height;
    ULONG sampleSize;
  };
  // For IMX the sample size is a frame's share of the bit rate. For example, 30000000 / 8 bytes
  // per second × 0.0333667 s = 125125 for NTSC, and × 0.04 s = 150000 for PAL. The DV and DV100
  // sizes do not follow the bit rate.
  const Case cases[] = {
      {"DV?type=DV&channels=8&ext=KEMU", false, 25000000, &MEDIASUBTYPE_dvsd, 720, 480, 120000},
      {"DV?type=DV&channels=8&ext=KEMU", true, 25000000, &MEDIASUBTYPE_dvsd, 720, 576, 144000},
      // DVCPRO is DV, not DVHD.
      {"DV?type=DVCPRO&channels=8&ext=KEMU", false, 25000000, &MEDIASUBTYPE_dvsd, 720, 480, 120000},
      {"DV?type=DVHD&channels=8&ext=KEMU", false, 25000000, &MEDIASUBTYPE_DV100, 1920, 1080, 480000},
      {"DV?type=DVHD&channels=8&ext=KEMU", true, 25000000, &MEDIASUBTYPE_DV100, 1920, 1080, 576000},
      {"IMX?type=30MB&channels=8&ext=KEMU", false, 30000000, &MEDIASUBTYPE_MPEG2_VIDEO, 720, 512, 125125},
      {"IMX?type=30MB&channels=8&ext=KEMU", true, 30000000, &MEDIASUBTYPE_MPEG2_VIDEO, 720, 608, 150000},
      {"IMX?type=40MB&channels=8&ext=KEMU", false, 40000000, &MEDIASUBTYPE_MPEG2_VIDEO, 720, 512, 166833},
      {"IMX?type=40MB&channels=8&ext=KEMU", true, 40000000, &MEDIASUBTYPE_MPEG2_VIDEO, 720, 608, 200000},
      {"IMX?type=50MB&channels=8&ext=KEMU", true, 50000000, &MEDIASUBTYPE_MPEG2_VIDEO, 720, 608, 250000},
      {"IMX?type=50MASTER&channels=8&ext=KEMU", false, 50000000, &MEDIASUBTYPE_MPEG2_VIDEO, 720, 512, 208541},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.pal ? " PAL" : " NTSC"));
    CordavexVideoFormat format;
    format.type = CordavexVideoTypeOf(c.path);
    format.pal = c.pal;
    format.bitRate = c.bitRate;
    // Frame durations in 100 ns units: 10^7 / 25 = 400000 for PAL, and 10^7 / 29.97 ≈ 333667 for
    // NTSC.
    format.frameDuration = c.pal ? 400000 : 333667;
    CMediaType mt;
    ASSERT_EQ(BuildCordavexVideoMediaType(format, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, *c.subtype);
    EXPECT_EQ(mt.lSampleSize, c.sampleSize);
    EXPECT_FALSE(mt.bTemporalCompression);
    const BITMAPINFOHEADER* bmi = nullptr;
    // IMX gets an MPEG2VIDEOINFO carrying a sequence header. The DV types get a plain
    // VIDEOINFOHEADER with the dvsd FOURCC as compression.
    if (format.type == CordavexVideoType::IMX) {
      ASSERT_EQ(mt.formattype, FORMAT_MPEG2Video);
      ASSERT_EQ(mt.cbFormat, 154u);
      auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt.pbFormat);
      bmi = &info->hdr.bmiHeader;
      EXPECT_EQ(info->hdr.dwBitRate, c.bitRate);
      EXPECT_EQ(info->hdr.AvgTimePerFrame, format.frameDuration);
      EXPECT_EQ(info->hdr.dwPictAspectRatioX, 4u);
      EXPECT_EQ(info->hdr.dwPictAspectRatioY, 3u);
      EXPECT_EQ(info->cbSequenceHeader, 22u);
      EXPECT_EQ(bmi->biSizeImage, c.sampleSize);
      // The sequence header says the raster and the rate itself.
      const BYTE* header = MPEG2_SEQUENCE_INFO(info);
      // The horizontal size is 12 bits: all of byte 4 followed by the high nibble of byte 5.
      EXPECT_EQ(DWORD(header[4]) << 4 | header[5] >> 4, 720u);
      // The vertical size is the other 12 bits: the low nibble of byte 5 followed by byte 6. It
      // gives 512 for NTSC or 608 for PAL, as in the table.
      EXPECT_EQ(DWORD(header[5] & 15) << 8 | header[6], (DWORD)c.height);
      EXPECT_EQ(header[7] & 15, c.pal ? 3 : 4);   // 25 or 30000/1001 frames per second
      // The announced rate is decoded by SequenceHeaderBitRate and must match the format's rate to
      // the bit/s.
      EXPECT_EQ(SequenceHeaderBitRate(header), c.bitRate);
    } else {
      ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
      ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
      const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
      bmi = &info->bmiHeader;
      EXPECT_EQ(info->AvgTimePerFrame, format.frameDuration);
      EXPECT_EQ(info->rcSource.right, c.width);
      EXPECT_EQ(info->rcTarget.bottom, c.height);
      EXPECT_EQ(bmi->biCompression, MAKEFOURCC('d', 'v', 's', 'd'));
      EXPECT_EQ(bmi->biBitCount, 24);
      EXPECT_EQ(bmi->biSizeImage, c.sampleSize);
    }
    EXPECT_EQ(bmi->biWidth, c.width);
    EXPECT_EQ(bmi->biHeight, c.height);
  }
}

// No frame duration is set here; only the type, PAL flag and bit rate feed the sequence header's
// rate.
TEST(CordavexMediaTypes, TheForty40MbSequenceHeaderCarriesItsRate) {
  CordavexVideoFormat format;
  format.type = CordavexVideoType::IMX;
  format.pal = true;
  format.bitRate = 40000000;
  CMediaType mt;
  ASSERT_EQ(BuildCordavexVideoMediaType(format, &mt), S_OK);
  const BYTE* header = MPEG2_SEQUENCE_INFO(reinterpret_cast<MPEG2VIDEOINFO*>(mt.pbFormat));
  // 40000000 / 400 = 100000 units = 0x186A0. Shifting right by 10 gives 0x61 for byte 8, and the
  // next 8 bits give 0xA8 for byte 9.
  EXPECT_EQ(header[8], 0x61);
  EXPECT_EQ(header[9], 0xA8);
}

// One text sets fields of both the capture and the network limits. The trailing comma in the
// accepted text is allowed.
TEST(WiresourceLimits, NamesOfBothSetsAreReadAndAPairNotTakenChangesNothing) {
  CaptureLimits capture;
  DeviceNetworkLimits network;
  EXPECT_TRUE(ParseWiresourceLimits("controlPort=40123,dataReceiveTimeoutMs=500,videoSlotSize=65536,"
                                    "firstDataTimeoutMs=1500,answerTimeoutMs=700,",
                                    &capture, &network));
  EXPECT_EQ(network.controlPort, 40123);
  EXPECT_EQ(capture.dataReceiveTimeoutMs, 500u);
  EXPECT_EQ(capture.videoSlotSize, 65536u);
  EXPECT_EQ(network.firstDataTimeoutMs, 1500u);
  EXPECT_EQ(network.answerTimeoutMs, 700u);
  // By default a device has two minutes from PLAY to cue and send.
  EXPECT_EQ(DeviceNetworkLimits().firstDataTimeoutMs, 120000u);
  // Each refused text names the pair that failed, the reason, and, only for an unknown name, that
  // name.
  const struct {
    const char* text;
    const char* pair;
    const char* why;
    const char* unknownName;
  } refused[] = {
      {"labelWaitMs=1,bogus=2", "bogus=2", "no setting is named bogus", "bogus"},
      {"firstDataTimeoutMS=5000", "firstDataTimeoutMS=5000", "no setting is named firstDataTimeoutMS",
       "firstDataTimeoutMS"},
      {"videoSlotSize=1000", "videoSlotSize=1000", "videoSlotSize takes a multiple of 4096 from 4096 to 1048576", ""},
      {"controlPort=70000", "controlPort=70000", "controlPort takes a whole number from 1 to 65535", ""},
      {"controlPort=-1", "controlPort=-1", "controlPort takes a whole number from 1 to 65535", ""},
      {"controlPort=99999999999999999999", "controlPort=99999999999999999999",
       "controlPort takes a whole number from 1 to 65535", ""},
      {"labelWaitMs", "labelWaitMs", "no name=value pair: pairs are name=value, separated by commas", ""},
      {"=5", "=5", "no name=value pair: pairs are name=value, separated by commas", ""},
      {",controlPort=5554", ",controlPort=5554", "an empty pair: pairs are name=value, separated by single commas", ""},
      {"controlPort=5554,,labelWaitMs=1", "controlPort=5554,,labelWaitMs=1",
       "an empty pair: pairs are name=value, separated by single commas", ""},
      {"controlPort=5554, labelWaitMs=1", " labelWaitMs=1",
       "spaces around a pair or its \"=\": pairs are name=value, separated by commas alone", ""},
      {"controlPort = 5554", "controlPort = 5554",
       "spaces around a pair or its \"=\": pairs are name=value, separated by commas alone", ""},
      {"firstDataTimeoutMs=0", "firstDataTimeoutMs=0", "firstDataTimeoutMs takes a whole number from 1 to 4294967295", ""},
      {"answerTimeoutMs=0", "answerTimeoutMs=0", "answerTimeoutMs takes a whole number from 1 to 4294967295", ""},
      {"answerTimeoutMs=4294967296", "answerTimeoutMs=4294967296",
       "answerTimeoutMs takes a whole number from 1 to 4294967295", ""},
      {"controlPort=5554;firstDataTimeoutMs=5000", "controlPort=5554;firstDataTimeoutMs=5000",
       "controlPort takes a whole number from 1 to 65535; pairs are separated by commas", ""},
      {"controlPort=5554 answerTimeoutMs=5000", "controlPort=5554 answerTimeoutMs=5000",
       "controlPort takes a whole number from 1 to 65535; pairs are separated by commas", ""},
  };
  // The refused texts parse into copies of the limits just parsed. labelWaitMs must keep its value
  // even though "labelWaitMs=1" comes before the refused pair in the first case.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    // Copies, so each refused case starts from the same values and any change it made would show.
    CaptureLimits c2 = capture;
    DeviceNetworkLimits n2 = network;
    LimitsProblem problem;
    EXPECT_FALSE(ParseWiresourceLimits(c.text, &c2, &n2, &problem));
    EXPECT_EQ(problem.pair, c.pair);
    EXPECT_EQ(problem.why, c.why);
    EXPECT_EQ(problem.unknownName, c.unknownName);
    EXPECT_EQ(c2.labelWaitMs, capture.labelWaitMs);
    EXPECT_EQ(n2.controlPort, network.controlPort);
  }
  // The line names the variable and the pair, on one line however the pair is made, and a long one in part.
  const struct {
    std::string text;
    std::string line;
  } lines[] = {
      {"controlPort=55\n54",
       "ZARN_WIRESOURCE_LIMITS: \"controlPort=55\\x0A54\": controlPort takes a whole number from 1 to 65535"},
      {"control\r\nPort=5554",
       "ZARN_WIRESOURCE_LIMITS: \"control\\x0D\\x0APort=5554\": no setting is named control\\x0D\\x0APort"},
      {std::string(70, 'n') + "=1", "ZARN_WIRESOURCE_LIMITS: \"" + std::string(64, 'n') + "... (72 bytes)\": no setting "
                                    "is named " + std::string(64, 'n') + "... (70 bytes)"},
  };
  // These texts are refused as well, so passing the real limits leaves them as they were.
  for (const auto& l : lines) {
    LimitsProblem problem;
    EXPECT_FALSE(ParseWiresourceLimits(l.text, &capture, &network, &problem));
    EXPECT_EQ(LimitsProblemLine(kWiresourceLimitsVariable, problem), l.line);
  }
}

// The filter through its interfaces, with a registry and spool folder of the test's own.
class WiresourceFilter : public CCaptureSimulatorTest {
 protected:
  // CreateInstance with no outer unknown. The reference taken through NonDelegatingAddRef is the
  // one the destructor and the graph test release. A resolve wait of 200 ms gives the "0.2 s" in
  // the not-found text.
  WiresourceFilter() {
    CoInitialize(nullptr);
    HRESULT hr = S_OK;
    m_filter = static_cast<CWiresource*>(CWiresource::CreateInstance(nullptr, &hr));
    m_filter->NonDelegatingAddRef();
    DeviceNetworkDefaultLimits().resolveWaitMs = 200;
  }
  ~WiresourceFilter() override {
    m_filter->NonDelegatingRelease();
    CoUninitialize();
  }

  // The document element of the text.
  IXMLDOMElement* Parse(const std::u16string& xml) {
    // The document is released once its root element is held. The element keeps its own reference,
    // stored in m_elements.
    IXMLDOMDocument* document = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&document)),
              S_OK);
    BSTR text = SysAllocString(xml.c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // The load result is not checked. A text that fails to load leaves root null, which the
    // deleter below tolerates.
    document->loadXML(text, &loaded);
    SysFreeString(text);
    IXMLDOMElement* root = nullptr;
    document->get_documentElement(&root);
    document->Release();
    // Each parsed element lives until the fixture ends, so pointers handed to the filter stay
    // valid for the whole test.
    m_elements.emplace_back(root, [](IXMLDOMElement* e) {
      if (e) e->Release();
    });
    return root;
  }
  // Wraps the children in a label element with a fixed uuid, so the cases differ only in marks and
  // options.
  HRESULT SetLabel(const std::u16string& children) {
    return m_filter->SetLabel(Parse(u"<label uuid=\"C9E5D677-FE31-419F-A831-F673E4346318\">" + children + u"</label>"));
  }
  // A pipe whose stream names the given uuid and connects to cordavex.local port 554. Passing the
  // uuid 06A9CABC-4545-4305-8BDB-E87203C33A5F, the filter's container uuid, makes the stream the
  // filter's own.
  static std::u16string Pipe(const std::u16string& path, const std::u16string& uuid) {
    return u"<pipe path=\"" + path + u"\"><stream uuid=\"" + uuid +
           u"\"><protocol><connection><host>cordavex.local</host><port>554</port></connection></protocol>"
           u"</stream></pipe>";
  }
  // Polls the label event with a zero wait, so it reports the event's state without blocking.
  bool LabelSet() { return WaitForSingleObject(m_filter->LabelEvent(), 0) == WAIT_OBJECT_0; }

  CWiresource* m_filter = nullptr;
  // Holds every element Parse returned, each with a deleter that releases it.
  std::vector<std::unique_ptr<IXMLDOMElement, void (*)(IXMLDOMElement*)>> m_elements;
};

// Every malformed or foreign pipe is refused with E_INVALIDARG, and no session may come of it.
TEST_F(WiresourceFilter, APipeIsRefusedBeforeACaptureStartsUnlessItsStreamIsTheFilters) {
  struct Case {
    const char* name;
    std::u16string xml;
    HRESULT hr;
  };
  const Case cases[] = {
      {"another filter's stream", Pipe(u"Dev/DV250001", u"5EE743C8-3751-4898-BAA4-29FC6827D902"), E_INVALIDARG},
      {"no path", u"<pipe><stream uuid=\"06A9CABC-4545-4305-8BDB-E87203C33A5F\"><protocol/></stream></pipe>",
       E_INVALIDARG},
      {"no stream", u"<pipe path=\"Dev/DV250001\"/>", E_INVALIDARG},
      {"no protocol", u"<pipe path=\"Dev/DV250001\"><stream uuid=\"06A9CABC-4545-4305-8BDB-E87203C33A5F\"/></pipe>",
       E_INVALIDARG},
      {"not a pipe", u"<file path=\"Dev/DV250001\"/>", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m_filter->SetPipe(Parse(c.xml)), c.hr);
    EXPECT_EQ(m_filter->Session(), nullptr);
  }
  EXPECT_EQ(m_filter->SetPipe(nullptr), E_POINTER);
  // SetStream wants the stream element itself; given the pipe around it, it refuses.
  ASSERT_EQ(m_filter->SetStream(Parse(Pipe(u"x", u"06A9CABC-4545-4305-8BDB-E87203C33A5F"))), E_INVALIDARG);
  IXMLDOMElement* pipe = Parse(Pipe(u"x", u"06A9CABC-4545-4305-8BDB-E87203C33A5F"));
  IXMLDOMNode* stream = nullptr;
  // The pipe's first child is its stream element, which carries the protocol's host and port.
  pipe->get_firstChild(&stream);
  EXPECT_EQ(m_filter->SetStream(stream), S_OK);
  stream->Release();
  EXPECT_EQ(m_filter->ConnectionHost(), "cordavex.local");
  EXPECT_EQ(m_filter->ConnectionPort(), 554u);
}

// A label's mark counted at a frame rate.
TimecodeRecord At(const CCaptureMark& mark, double frameRate) {
  // Converts a mark to hours, minutes, seconds, frames and a frame count at the given rate.
  TimecodeRecord record;
  EXPECT_EQ(mark.Convert(frameRate, &record), S_OK);
  return record;
}

TEST_F(WiresourceFilter, ALabelSetsTheMarksAndOptionsAndAlwaysReleasesTheSession) {
  // Without a mark-in the label is refused and the defaults stay: no mark-in, ten seconds, preroll 2.
  EXPECT_EQ(SetLabel(u"<markout>00:00:05:00</markout><audio>true</audio><video>true</video>"), E_INVALIDARG);
  // The label event is signalled even though this label was refused.
  EXPECT_TRUE(LabelSet());
  CordavexLabel label = m_filter->GetLabel();
  EXPECT_EQ(label.markIn.kind, CCaptureMark::kNone);
  EXPECT_EQ(At(label.markIn, 29.97).hours, kNoMarkIn);
  // The default mark-out is ten seconds: 250 frames at 25 fps.
  EXPECT_EQ(At(label.markOut, 29.97).seconds, 10u);
  EXPECT_EQ(At(label.markOut, 25.0).frameCount, 250u);
  EXPECT_EQ(label.preroll, 2.0);

  ASSERT_EQ(SetLabel(u"<markin>01:00:01:10</markin><markout>01:00:03:00</markout><audio>true</audio>"
                     u"<video>true</video><preroll>4.5</preroll><offset>-2</offset><abort>true</abort>"
                     u"<anamorphic>true</anamorphic>"),
            S_OK);
  label = m_filter->GetLabel();
  // The marks count frames at the device's rate: 30 a second for 29.97 without drop frame, or 25.
  const TimecodeRecord in = At(label.markIn, 29.97);
  EXPECT_EQ(in.hours, 1u);
  EXPECT_EQ(in.seconds, 1u);
  EXPECT_EQ(in.frames, 10u);
  // 01:00:01:10 at 30 frames a second is 3600 × 30 = 108000 frames plus 30 + 10 = 40. At 25 it is
  // 90000 plus 25 + 10 = 35.
  EXPECT_EQ(in.frameCount, 108000u + 40u);
  EXPECT_EQ(At(label.markOut, 29.97).frameCount, 108000u + 90u);
  EXPECT_EQ(At(label.markIn, 25.0).frameCount, 90000u + 35u);
  EXPECT_EQ(At(label.markOut, 25.0).frameCount, 90000u + 75u);
  EXPECT_EQ(label.preroll, 4.5);
  EXPECT_EQ(label.offset, -2.0);
  EXPECT_TRUE(label.abort);
  EXPECT_TRUE(label.anamorphic);
  EXPECT_TRUE(m_filter->WantsAudio());

  // A duration is a mark-out without mark-in; audio and video can be declined.
  ASSERT_EQ(SetLabel(u"<markin>00:00:00:00</markin><markout>00:00:00:00</markout><audio>false</audio>"
                     u"<video>false</video><duration>00:00:02:00</duration>"),
            S_OK);
  label = m_filter->GetLabel();
  // Marks of all zeros count as no marks. The duration then sets the mark-out: 00:00:02:00 is 2 ×
  // 30 = 60 frames at 29.97.
  EXPECT_EQ(label.markIn.kind, CCaptureMark::kNone);
  EXPECT_EQ(At(label.markOut, 29.97).frameCount, 60u);
  EXPECT_FALSE(m_filter->WantsAudio());
  EXPECT_FALSE(m_filter->WantsVideo());

  // An empty markin element is refused.
  EXPECT_EQ(m_filter->SetLabel(Parse(u"<label uuid=\"00000000-0000-0000-0000-000000000001\"><markin/></label>")),
            E_INVALIDARG);
  EXPECT_EQ(m_filter->SetLabel(nullptr), E_POINTER);
}

TEST_F(WiresourceFilter, TheFirstReportedTextIsKeptUnderManyReporters) {
  // A non-null pointer proves that GetErrorText writes null when it returns S_FALSE.
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(m_filter->GetErrorText(&text), S_FALSE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(m_filter->GetErrorText(nullptr), E_POINTER);

  // The first report comes before any thread starts. The four threads then send 800 other reports
  // between them, reading the text as they go.
  m_filter->ReportError(u"Cordavex disconnected", E_CAPTURE_DISCONNECTED);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        m_filter->ReportError(u"Cordavex dropped a frame", E_CAPTURE_FRAME_DROPPED);
        BSTR copy = nullptr;
        if (m_filter->GetErrorText(&copy) == S_OK) SysFreeString(copy);
      }
    });
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(m_filter->GetErrorText(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Cordavex disconnected");
  SysFreeString(text);
  // Failed stays true once any error has been reported.
  EXPECT_TRUE(m_filter->Failed());
}

TEST_F(WiresourceFilter, DescribesItselfAsTheCordavexContainerAndStream) {
  IXMLDOMDocument* document = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(&document)),
            S_OK);
  struct Check {
    const char* xpath;
    const char* value;
  };
  // The flag picks the description: false for GetDescription's container element, true for
  // GetStreamDescription's stream element.
  const std::vector<std::pair<bool, std::vector<Check>>> descriptions = {
      {false,
       {{"string(/container/@uuid)", "06A9CABC-4545-4305-8BDB-E87203C33A5F"},
        {"string(/container/@mime-type)", "video/raw"},
        {"string(/container/@description)",
         "Decodes MPEG1 System Stream, MPEG2 Program Stream and Ombrevia MPEG Format"},
        {"string(/container/private/@owner)", "com.ombrevia"}}},
      {true,
       {{"string(/stream/@content-type)", "video/raw"},
        {"string(/stream/protocol/@uuid)", "959A4623-73AE-4B77-8C3B-CEA4A9E37566"},
        {"string(/stream/protocol/@seperator)", "/"},
        {"string(/stream/protocol/connection/@type)", "pull"},
        {"string(/stream/protocol/connection/editor/@class)", "com.ombrevia.ui.CordavexDialog"}}},
  };
  for (const auto& [stream, checks] : descriptions) {
    IXMLDOMElement* element = nullptr;
    ASSERT_EQ(stream ? m_filter->GetStreamDescription(document, &element) : m_filter->GetDescription(document, &element),
              S_OK);
    BSTR xml = nullptr;
    ASSERT_EQ(element->get_xml(&xml), S_OK);
    const std::filesystem::path file = SpoolFolder() / "description.xml";
    // The XML goes to the spool folder as UTF-8 so xmllint can read it as a file.
    std::ofstream(file) << win32::WideToUtf8(xml);
    SysFreeString(xml);
    element->Release();
    for (const Check& check : checks) {
      const CommandRun run = RunCommand("xmllint --xpath '" + std::string(check.xpath) + "' '" + file.string() + "'", true);
      // xmllint prints a string() result followed by a newline.
      EXPECT_EQ(run.output, std::string(check.value) + "\n") << check.xpath;
    }
  }
  document->Release();
}

// Load captures from the device "test" in DV whatever the name; the name is what GetCurFile gives back.
TEST_F(WiresourceFilter, LoadCapturesFromTheTestDeviceInDv) {
  // A simulator on its own address, named "test", that sends a three-frame clip quickly.
  auto device = StartClipSimulator(m_simulatorFolder / "clip.kemu", "127.0.41.30", "test", MakeTestClip(3, 1000),
                                   {"--pace", "fast"});
  ASSERT_TRUE(device->Ready()) << device->Failure();
  // Load connects to the simulator's control port through the default limits.
  DeviceNetworkDefaultLimits().controlPort = device->Port();
  ASSERT_EQ(m_filter->Load(u"any name.raw", nullptr), S_OK);
  ASSERT_NE(m_filter->Session(), nullptr);
  // Whatever name Load was given, the session's stream path is DV with 8 channels.
  EXPECT_STREQ(m_filter->Session()->StreamPath(), "DV?type=DV&channels=8&ext=KEMU");
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(m_filter->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(std::u16string(name), u"any name.raw");
  CoTaskMemFree(name);
  // The media type returned with the file name has a null major type.
  EXPECT_EQ(mt.majortype, GUID_NULL);
  // The pins: Video, Audio and Blank.
  EXPECT_EQ(m_filter->GetPinCount(), 3);
  // A second Load on the same filter is refused with VFW_E_WRONG_STATE.
  EXPECT_EQ(m_filter->Load(u"again", nullptr), VFW_E_WRONG_STATE);
}

TEST_F(WiresourceFilter, ADeviceThatIsNotFoundFailsThePipeWithItsText) {
  // The part of the path before "/" is looked up as a device name. Nothing answers within the 200
  // ms resolve wait, so SetPipe fails with E_CAPTURE_CANNOT_CONNECT.
  ASSERT_EQ(m_filter->SetPipe(Parse(Pipe(u"Nowhere/IMX40001", u"06A9CABC-4545-4305-8BDB-E87203C33A5F"))),
            E_CAPTURE_CANNOT_CONNECT);
  BSTR text = nullptr;
  ASSERT_EQ(m_filter->GetErrorText(&text), S_OK);
  EXPECT_EQ(std::u16string(text),
            u"Cannot connect to Cordavex: no device named Nowhere answered within 0.2 s (DNS-SD directory " +
                win32::Utf8ToWide(DNSServiceRecordDirectory()) + u")");
  SysFreeString(text);
}

// A capture run through a graph of recording sinks, as the engine runs one: every pin delivers and ends, and a
// failure of the device reaches the graph and the error text while the pins still end their streams.
class WiresourceGraph : public WiresourceFilter {
 protected:
  WiresourceGraph() {
    // A short pause before error events keeps the failure cases quick.
    Limits().errorEventPauseMs = 10;
    // Also how long the receive loop waits for the session's stop after the device closed the data connection:
    // a sanitized run's session can take longer than half a second to read the end message and tear down.
    Limits().dataReceiveTimeoutMs = 2000;
    // Slots of a few frames: an aborted capture has read what reached the disk before the abort.
    Limits().videoSlotSize = 0x2000;
    // The graph owns the filter once it is added; the sinks join it when a test connects pins.
    EXPECT_EQ(CreateFilterGraph(&m_graph, &m_control, &m_events), S_OK);
    EXPECT_EQ(m_graph->AddFilter(m_filter, u"Wiresource"), S_OK);
  }
  ~WiresourceGraph() override {
    // Stopping before the releases ends the streams while the sinks are still alive.
    m_control->Stop();
    for (CTestSink* sink : m_sinks) sink->Release();
    m_events->Release();
    m_control->Release();
    m_graph->Release();
  }
  // Adds a recording sink named after the pin and connects the pin straight to it. Returns null
  // when the filter has no such pin.
  CTestSink* Connect(const char16_t* pinName) {
    IPin* pin = nullptr;
    if (m_filter->FindPin(pinName, &pin) != S_OK) return nullptr;
    CTestSink* sink = CTestSink::Create(SinkConfig{});
    m_sinks.push_back(sink);
    m_graph->AddFilter(sink, pinName);
    EXPECT_EQ(m_graph->ConnectDirect(pin, sink->InputPin(), nullptr), S_OK) << win32::WideToUtf8(pinName);
    pin->Release();
    return sink;
  }
  static std::vector<SinkRecord> Samples(CTestSink* sink) {
    std::vector<SinkRecord> samples;
    for (const SinkRecord& r : sink->Records())
      if (r.kind == SinkRecord::Sample) samples.push_back(r);
    return samples;
  }
  // True once the sink has recorded an end of stream, waiting up to 20 s for it.
  static bool Ended(CTestSink* sink) {
    return sink->WaitFor(
        [](const std::vector<SinkRecord>& records) {
          return std::any_of(records.begin(), records.end(),
                             [](const SinkRecord& r) { return r.kind == SinkRecord::EndOfStream; });
        },
        std::chrono::seconds(20));
  }
  // The codes of the EC_ERRORABORT events so far.
  std::vector<HRESULT> Aborts() {
    // Drains every pending event with a zero wait and adds each EC_ERRORABORT code to m_aborts.
    // Later calls return the codes already seen together with any new ones.
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK)
      if (code == EC_ERRORABORT) m_aborts.push_back((HRESULT)p1);
    return m_aborts;
  }

  IFilterGraph* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  std::vector<CTestSink*> m_sinks;
  std::vector<HRESULT> m_aborts;
};

TEST_F(WiresourceGraph, EveryPinDeliversAndEndsAndAFailureReachesTheGraph) {
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::string> options;
    const char16_t* text;   // null: the capture succeeds
    HRESULT hr;
    size_t frames;          // every frame that arrived before the failure
    size_t fewestFrames;    // a reset may take the last frames sent with it before they arrive
  };
  // Twenty frames of 3000 video bytes and 64 audio bytes each.
  constexpr size_t kFrames = 20, kVideoBytes = 3000, kAudioBytes = 64;
  const Case cases[] = {
      {"a whole capture", "127.0.41.40", {}, nullptr, S_OK, kFrames, kFrames},
      {"an error event at the end", "127.0.41.41", {"--error-event", "Tape jammed"}, u"Tape jammed", E_FAIL, kFrames,
       kFrames},
      {"the device falls silent", "127.0.41.42", {"--silence-after", "8"}, u"Cordavex stopped sending (no data for 2 s)",
       E_CAPTURE_DISCONNECTED, 8, 8},
      // Whichever of its connections the session or the receive thread sees end first, the device is lost. At
      // the device's pace only the frame sent just before a data connection's reset may go with it.
      {"the device resets its connections", "127.0.41.43", {"--pace", "realtime", "--reset-after", "10"},
       u"Cordavex disconnected", E_CAPTURE_DISCONNECTED, 10, 9},
      {"the device resets its control connection first", "127.0.41.44",
       {"--pace", "realtime", "--reset-after", "10", "--reset-first", "control"}, u"Cordavex disconnected",
       E_CAPTURE_DISCONNECTED, 10, 10},
      {"the device resets its data connection first", "127.0.41.45",
       {"--pace", "realtime", "--reset-after", "10", "--reset-first", "data"}, u"Cordavex disconnected",
       E_CAPTURE_DISCONNECTED, 10, 9},
  };
  const TestClip clip = MakeTestClip(kFrames, kVideoBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own simulator on its own address with the case's options.
    auto device = StartSimulator(c.address, clip, FastPaced(c.options));
    ASSERT_TRUE(device->Ready());
    ASSERT_EQ(m_filter->SetPipe(Parse(Pipe(u"Sim/DVCP0001", u"06A9CABC-4545-4305-8BDB-E87203C33A5F"))), S_OK);
    ASSERT_EQ(SetLabel(u"<markin>00:00:00:00</markin><markout>00:00:00:00</markout><audio>true</audio>"
                       u"<video>true</video>"),
              S_OK);
    CTestSink* video = Connect(u"Video");
    CTestSink* audio = Connect(u"Audio");
    CTestSink* blank = Connect(u"Blank");
    ASSERT_TRUE(video && audio && blank);
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_TRUE(Ended(video));
    EXPECT_TRUE(Ended(audio));
    EXPECT_TRUE(Ended(blank));

    const std::vector<SinkRecord> frames = Samples(video);
    const std::vector<SinkRecord> blobs = Samples(blank);
    // The Blank pin delivers one sample for each video frame.
    EXPECT_EQ(blobs.size(), frames.size());
    // A reset may lose frames still in flight, so only a range is checked: from fewestFrames to
    // frames.
    EXPECT_LE(frames.size(), c.frames);
    EXPECT_GE(frames.size(), c.fewestFrames);
    std::vector<Bytes> audioPayloads;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(frames[i].data == ChunkVideoPayload(clip.chunks[i], kVideoBytes)) << "frame " << i;
      // Frame i starts at i × 10^7 / 29.97 truncated to 100 ns units. For example, frame 1 starts
      // at 333667 and frame 3 at 1001001.
      EXPECT_EQ(frames[i].start, (REFERENCE_TIME)(i * (10000000.0 / 29.97))) << "frame " << i;
      // Only the first frame is flagged as a discontinuity.
      EXPECT_EQ(frames[i].discontinuity, i == 0) << "frame " << i;
      // Blank samples carry no data.
      EXPECT_EQ(blobs[i].actual, 0) << "blob " << i;
      audioPayloads.push_back(ChunkAudioPayload(clip.chunks[i], kAudioBytes));
    }
    Bytes audioBytes;
    REFERENCE_TIME next = 0;
    for (const SinkRecord& r : Samples(audio)) {
      // Audio samples follow each other without gaps: each starts where the previous one stopped,
      // and the first starts at 0.
      EXPECT_EQ(r.start, next);
      next = r.stop;
      audioBytes.insert(audioBytes.end(), r.data.begin(), r.data.end());
    }
    // The audio of the frames read, to its last sample.
    EXPECT_TRUE(audioBytes == ExpectedAudio(audioPayloads));

    BSTR text = nullptr;
    // A whole capture leaves no error text and raises no abort event.
    if (!c.text) {
      EXPECT_EQ(m_filter->GetErrorText(&text), S_FALSE);
      EXPECT_TRUE(Aborts().empty());
    } else {
      ASSERT_EQ(m_filter->GetErrorText(&text), S_OK);
      EXPECT_EQ(std::u16string(text), c.text);
      SysFreeString(text);
      ASSERT_FALSE(Aborts().empty());
      // The first abort carries the failure's code. The earlier call already drained the events,
      // so this call returns the same list.
      EXPECT_EQ(Aborts()[0], c.hr);
    }
    m_control->Stop();
    // The simulator must exit with 0 once stopped.
    EXPECT_EQ(device->Stop(), 0);
    // The next case gets a filter of its own.
    for (CTestSink* sink : m_sinks) {
      m_graph->RemoveFilter(sink);
      sink->Release();
    }
    m_sinks.clear();
    m_graph->RemoveFilter(m_filter);
    // Drops the fixture's reference, which the graph no longer holds after the removal.
    m_filter->NonDelegatingRelease();
    // What the capture sent on its way out belongs to this case.
    Aborts();
    // Events drained from the previous filter must not count toward the next case's aborts.
    m_aborts.clear();
    HRESULT hr = S_OK;
    // A fresh filter takes the place of the released one, under the same name in the same graph,
    // as the constructor built the first.
    m_filter = static_cast<CWiresource*>(CWiresource::CreateInstance(nullptr, &hr));
    m_filter->NonDelegatingAddRef();
    ASSERT_EQ(m_graph->AddFilter(m_filter, u"Wiresource"), S_OK);
  }
}

// Without the privilege to raise it the process keeps its priority class, says so, and captures all the same.
int SessionUnderRefusedPriority() {
  // An unprivileged process at the normal priority (an earlier session of this process may have raised it):
  // Linux refuses it a raised one.
  if (setpriority(PRIO_PROCESS, 0, 0) != 0 || (geteuid() == 0 && setuid(65534) != 0)) return 3;
  // Created before the session, so it captures the constructor's log line.
  CDebugCapture debug;
  CFakeCaptureOwner owner;
  // Constructing the session tries to raise the priority class; the process is denied that by now.
  CCordavexSession session(&owner);
  if (debug.Text().find("CCordavexSession::CCordavexSession() : SetPriorityClass() failed") == std::string::npos)
    return 1;
  // The nice value stays 0, the normal priority set at the start.
  if (getpriority(PRIO_PROCESS, 0) != 0) return 2;
  return session.Start(nullptr) == S_OK ? 0 : 4;
}

TEST(WiresourcePriority, ARefusedPriorityClassIsLoggedAndTheSessionGoesOn) {
  // A process of its own, started afresh: the test's threads stay behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _exit ends the child with the function's code without running exit handlers or static
  // destructors; the test expects 0.
  EXPECT_EXIT(_exit(SessionUnderRefusedPriority()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The writer's plug-in description, saved and read by xmllint: well formed, its codecs and their parameters in
// the order and number the engine expects.
#include "TestEncoder.h"

#include <testsupport/ComHolders.h>
#include <testsupport/TempFolder.h>
#include <testsupport/ZarnProgram.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

template <class T>
using Ref = zarn::test::Ptr<T>;

// Each test gets its own temporary folder; Describe must run before XPath or ExpectValues, because
// both read the file named by m_path.
class WriterDescription : public ::testing::Test {
 protected:
  // Saves the description of a writer with or without the MPEG-4 codecs as this test's file.
  void Describe(bool mp4) {
    // The constructor reports failure through hr, so hr is checked before the encoder is used.
    HRESULT hr = S_OK;
    CTestEncoder* encoder = new CTestEncoder(&hr, mp4);
    ASSERT_EQ(hr, S_OK);
    Ref<IXMLDOMDocument> document;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&document)),
              S_OK);
    Ref<IXMLDOMNode> description;
    // The description node is built from the document passed in; the call after it checks that a
    // null document is refused with E_POINTER.
    ASSERT_EQ(encoder->GetDescription(document.get(), &description), S_OK);
    Ref<IXMLDOMNode> none;
    EXPECT_EQ(encoder->GetDescription(nullptr, &none), E_POINTER);
    // The encoder is released only after both GetDescription calls; the node it built stays held
    // by description.
    encoder->Release();
    Ref<IXMLDOMNode> appended;
    // Appending the node as the document's root is what makes every XPath below start at
    // /container.
    ASSERT_EQ(document->appendChild(description.get(), &appended), S_OK);
    // The two variants are saved under different names, so the second Describe in the first test
    // writes a new file and m_path follows it.
    m_path = (m_folder / (mp4 ? "description16.xml" : "description13.xml")).string();
    // save takes its target as a VARIANT holding a BSTR; m_path is narrow UTF-8, so it is widened
    // first, and VariantClear frees the BSTR afterwards.
    VARIANT target;
    VariantInit(&target);
    target.vt = VT_BSTR;
    target.bstrVal = SysAllocString(win32::Utf8ToWide(m_path).c_str());
    ASSERT_EQ(document->save(target), S_OK);
    VariantClear(&target);
  }

  // xmllint's answer to an XPath expression on the saved description.
  std::string XPath(const std::string& expression) {
    // The expression goes inside double quotes on the command line, so expressions may only use
    // single-quoted XPath literals, as every one in this file does.
    const zarn::test::CommandRun run =
        zarn::test::RunCommand("xmllint --nonet --xpath \"" + expression + "\" '" + m_path + "'", true);
    // Trailing newlines are dropped so the answer compares exactly with the expected strings.
    std::string answer = run.output;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  // Each expression's value in one xmllint run, against the value expected of it.
  void ExpectValues(const std::vector<std::pair<std::string, std::string>>& expected) {
    // Builds a single XPath call. For example, the items count(a) and string(b) give concat('',
    // count(a), '|', string(b), '|'), which xmllint answers with a string such as 1|x|.
    std::string concat = "concat(''";
    for (const auto& item : expected) concat += ", " + item.first + ", '|'";
    const std::string joined = XPath(concat + ")");
    std::vector<std::string> values;
    size_t begin = 0;
    // Each value ends in a bar, so 1|x| splits into 1 and x, and the empty text after the last bar
    // is never pushed.
    for (size_t end; (end = joined.find('|', begin)) != std::string::npos; begin = end + 1)
      values.push_back(joined.substr(begin, end - begin));
    // A value that itself contains a bar would yield extra pieces and fail here; the whole joined
    // answer is printed to show why.
    ASSERT_EQ(values.size(), expected.size()) << joined;
    // The failure message names the expression, because a position alone would not identify the
    // failing check.
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], expected[i].second) << expected[i].first;
  }

  zarn::test::CTempFolder m_folder{"writer-description"};
  std::string m_path;
};

// Index i describes /container/codec[i+1] and lines up with kHelpSuffixes; the last three entries
// exist only in the sixteen-codec variant.
const char* const kCodecNames[] = {
    "IMX", "DVCPRO", "DV", "HDV", "DVCPRO HD", "DNxHD", "DNxHD Direct Convert", "IMX Direct Convert",
    "DVCPRO Direct Convert", "HDV Direct Convert", "XDCAM Direct Convert", "DVCPRO HD Direct Convert",
    "Apple ProRes422 Direct Convert", "MPEG-4 QuickTime Movie (.mov)", "Raw PCM", "AAC (MPEG-4 Audio)"};
// Suffixes of the help files FinalCutPro_<suffix>.htm; they do not always match the codec name, as
// DVCPRO HD gives DVCPROHD.
const char* const kHelpSuffixes[] = {
    "IMX", "DVCPRO", "DV", "HDV", "DVCPROHD", "DNXHD", "DnxHDDirectConvert", "IMXDirectConvert",
    "DVCPRODirectConvert", "HDVDirectConvert", "XDCAMDirectConvert", "DVCPROHDDirectConvert",
    "ProRes422DirectConvert", "MPEG4-QuickTime", "RawPCM", "AACMPEG4Audio"};

TEST_F(WriterDescription, ListsThirteenOrSixteenCodecsInTableOrder) {
  // Both variants are checked in one test, each under its own trace label.
  for (bool mp4 : {false, true}) {
    SCOPED_TRACE(mp4 ? "16 codecs" : "13 codecs");
    Describe(mp4);
    // With --noout, xmllint only parses the file, so exit code 0 means the saved description is
    // well formed.
    ASSERT_EQ(zarn::test::RunCommand("xmllint --noout --nonet '" + m_path + "'").exitCode, 0);
    // Both the codec count and the number of per-codec checks below depend on this value.
    const size_t count = mp4 ? 16 : 13;
    // The container's own attributes, its codecs, then Soundwright's and Framewright's filters, then the
    // private header.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"count(/container/codec)", std::to_string(count)},
        {"string(/container/@uuid)", "E5E75F21-08AF-46BD-B68F-1AAB15262A13"},
        {"string(/container/@name)", "Final Cut & QuickTime NLE"},
        {"string(/container/@standard)", "Encodes to QT wrapped formats for FCP and other NLE systems"},
        {"count(/container/@copyright)", "1"},
        {"string(/container/filter[1]/@uuid)", "455EE98A-761E-4641-8A20-BC87BBBD46EE"},
        {"string(/container/filter[1]/@type)", "audio"},
        {"string(/container/filter[2]/@type)", "video"},
        {"count(/container/filter[1]/preceding-sibling::codec)", std::to_string(count)},
        {"name(/container/*[last()])", "private"},
        {"string(/container/private/@owner)", "com.ombrevia"},
        {"string(/container/private/version)", "6.1.53714.0"},
        {"count(/container/private/exclude)", "0"},
    };
    // Each codec adds thirteen checks, so the sixteen-codec run sends 13 + 16 × 13 = 221
    // expressions through one xmllint call.
    for (size_t i = 0; i < count; ++i) {
      const std::string codec = "/container/codec[" + std::to_string(i + 1) + "]";
      // Audio lists on every entry but the MPEG-4 movie and AAC; the big-endian option with them.
      const bool audioLists = i != 13 && i != 15;
      // Index 4 is DVCPRO HD and index 11 is DVCPRO HD Direct Convert, the only entries with
      // fast-start and streaming.
      const bool streaming = i == 4 || i == 11;
      // Only the first three entries, IMX, DVCPRO and DV, carry a video-rate element, so i < 3
      // decides its expected count.
      const std::vector<std::pair<std::string, std::string>> kCodec = {
          {"string(" + codec + "/@name)", kCodecNames[i]},
          {"string(" + codec + "/manual)", std::string("FinalCutPro_") + kHelpSuffixes[i] + ".htm"},
          {"string(" + codec + "/manual/@path)",
           std::string("com/ombrevia/Zarn Server/Plugins/FinalCutPro_") + kHelpSuffixes[i] + ".htm"},
          {"count(" + codec + "/@standard)", "1"},
          {"count(" + codec + "/channels)", audioLists ? "16" : "0"},
          {"count(" + codec + "/sample-rate[@type='fixed'])", audioLists ? "1" : "0"},
          {"count(" + codec + "/sample-size[@type='exclusive'])", audioLists ? "2" : "0"},
          {"count(" + codec + "/audio-big-endian)", audioLists ? "1" : "0"},
          {"count(" + codec + "/video-rate)", i < 3 ? "1" : "0"},
          {"count(" + codec + "/enable-stereo-audio-tracks)", "1"},
          {"count(" + codec + "/timecode/timecode-visible[.='true'])", "1"},
          {"count(" + codec + "/fast-start)", streaming ? "1" : "0"},
          {"count(" + codec + "/streaming)", streaming ? "1" : "0"},
      };
      // Per-codec checks follow the container-level ones, keeping every expression in one list for
      // a single run.
      expected.insert(expected.end(), kCodec.begin(), kCodec.end());
    }
    ExpectValues(expected);
  }
}

// This test needs the sixteen-codec variant, since it checks the MPEG-4 movie and AAC entries.
TEST_F(WriterDescription, WritesEachCodecsParametersInOrder) {
  Describe(true);
  // Each path ends in a slash so child steps can be appended directly, and codecs are picked by
  // name rather than by position.
  const std::string imx = "/container/codec[@name='IMX']/";
  const std::string hd = "/container/codec[@name='DVCPRO HD']/";
  // The mp4 path's ../codec[14] step climbs back to the container, checking that the 14th codec is
  // a video codec.
  const std::string mp4 = "/container/codec[@name='MPEG-4 QuickTime Movie (.mov)']/";
  const std::string aac = "/container/codec[@name='AAC (MPEG-4 Audio)']/";
  // IMX: its parameters, then its options; each element with the number of elements before it.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"count(" + imx + "video-rate/preceding-sibling::*)", "0"},
      {"count(" + imx + "channels[1]/preceding-sibling::*)", "1"},
      {"count(" + imx + "sample-rate/preceding-sibling::*)", "17"},
      {"count(" + imx + "sample-size[1]/preceding-sibling::*)", "18"},
      {"count(" + imx + "manual/preceding-sibling::*)", "20"},
      {"count(" + imx + "enable-stereo-audio-tracks/preceding-sibling::*)", "21"},
      {"count(" + imx + "audio-big-endian/preceding-sibling::*)", "22"},
      {"count(" + imx + "video-profile[1]/preceding-sibling::*)", "23"},
      {"count(" + imx + "timecode/preceding-sibling::*)", "25"},
      {"string(" + imx + "video-rate)", "30000000"},
      {"string(" + imx + "video-rate/@min)", "30000000"},
      {"string(" + imx + "video-rate/@max)", "50000000"},
      {"string(" + imx + "video-rate/@mod)", "10000000"},
      {"string(" + imx + "video-rate/@type)", "variable"},
      {"string(" + imx + "channels[1])", "4"},
      {"string(" + imx + "channels[16])", "32"},
      {"string(" + imx + "video-profile[2]/@uuid)", "028C1797-0FA6-4007-B9FD-F6F166425F68"},
      {"string(" + imx + "video-profile[2]/frame-height)", "608"},
      {"string(" + imx + "video-profile[2]/frame-mode)", "Interlaced"},
      {"string(" + imx + "video-profile[1]/frame-rate)", "29.97"},
      {"count(/container/codec[@name='HDV']/video-profile)", "10"},
      {"count(/container/codec[@name='DVCPRO HD']/video-profile)", "4"},
      {"count(/container/codec[@name='DNxHD']/video-profile)", "19"},
      {"count(/container/codec[@name='DNxHD']/DNXquality[@type='exclusive'][@unit=''])", "3"},
      {"count(" + hd + "streaming/hint)", "2"},
      {"string(" + hd + "streaming/hint[2]/@value)", "3"},
      {"count(" + hd + "streaming/max-pack-size)", "4"},
      {"count(" + hd + "streaming/max-pack-dur)", "6"},
      {"count(" + hd + "fast-start/following-sibling::streaming)", "1"},
      {"string(" + mp4 + "../codec[14]/@type)", "video"},
      {"count(" + mp4 + "frame-width[@type='variable'][@min='80'][@max='720'][@mod='2'])", "1"},
      {"count(" + mp4 + "frame-height[@type='variable'][@min='60'][@max='576'])", "1"},
      {"count(" + mp4 + "frame-rate[@type='exclusive'])", "9"},
      {"string(" + mp4 + "frame-rate[8])", "29.97"},
      {"count(" + mp4 + "quality[@unit='%'][@min='1'][@max='100'])", "1"},
      {"string(" + aac + "@type)", "audio"},
      {"count(" + aac + "audio-profile-mp4)", "10"},
      {"normalize-space(" + aac + "audio-profile-mp4[1]/text())", "Stereo 128 kbps 48 kHz"},
      {"string(" + aac + "audio-profile-mp4[1]/audio-rate)", "128000"},
      {"string(" + aac + "audio-profile-mp4[1]/channels)", "1"},
      {"string(" + aac + "audio-profile-mp4[2]/audio-rate)", "56000"},
      {"normalize-space(" + aac + "audio-profile-mp4[10]/text())", "Mono 256 kbps 48 kHz"},
      {"count(" + aac + "tracks[@type='exclusive'])", "16"},
      {"count(" + aac + "enable-audio-track)", "32"},
      {"count(" + aac + "enable-audio-track[.='true'])", "2"},
      {"string(" + aac + "enable-audio-track[32]/@name)", "Enable Audio Track 32"},
      {"string(" + aac + "enable-audio-track[32]/@number)", "32"},
      {"count(" + aac + "tracks[1]/preceding-sibling::audio-profile-mp4)", "10"},
  };
  // All of these checks also run in one xmllint call, with any mismatch reported by its
  // expression.
  ExpectValues(expected);
}

}  // namespace

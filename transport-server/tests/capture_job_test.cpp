// The capture job: what SetFile reads from a job document, the marks at the device's frame rate, the stored
// failure and its text; the limits' text form; the stream type a clip code chooses.
#include "CaptureJob.h"
#include "WirelodeLimits.h"
#include "StreamTypes.h"

#include <gtest/gtest.h>

#include <msxml.h>

#include <string>
#include <thread>

namespace {

// Owns a BSTR made from the job text and frees it when the object is destroyed, so each test call
// allocates and frees its own copy.
struct CJobText {
  explicit CJobText(const char16_t* xml) : bstr(SysAllocString(xml)) {}
  ~CJobText() { SysFreeString(bstr); }
  BSTR bstr;
};

// The temporary CJobText lives until the end of this full expression, so its string is valid for
// the whole SetFile call and is freed right after it.
void SetFile(CCaptureJob& job, const char16_t* xml) { job.SetFile(CJobText(xml).bstr); }

// Only the four timecode fields, so that one EXPECT_EQ compares a mark and operator<< prints it as
// h:m:s:f when they differ.
struct Fields {
  ULONG hours, minutes, seconds, frames;
};

// Leaves out frameRate and frameCount, which the tests check on their own.
Fields Of(const TimecodeRecord& r) { return {r.hours, r.minutes, r.seconds, r.frames}; }
bool operator==(const Fields& a, const Fields& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds && a.frames == b.frames;
}
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << f.hours << ":" << f.minutes << ":" << f.seconds << ":" << f.frames;
}

// Label children apply in document order, so a later child overrides an earlier one, while a
// second file element does not replace the first path.
TEST(CaptureJob, ReadsTheFileAndTheLabelLaterChildrenOverriding) {
  CCaptureJob job;
  EXPECT_FALSE(job.HasRemotePath());
  // Before any SetFile the preroll is 3.0 seconds.
  EXPECT_EQ(job.Preroll(), 3.0);
  SetFile(job,
          u"<job><file path='Dev1/DN10abc'/><label><!-- a note --><preroll>2.9</preroll><offset>-4</offset>"
          u"<anamorphic>true</anamorphic><automation>TRUE</automation><markin>01:00:00:00</markin>"
          u"<duration>00:00:30:00</duration><other>x</other></label><file path='ignored'/></job>");
  EXPECT_EQ(job.RemotePath(), "Dev1/DN10abc");
  EXPECT_EQ(job.Preroll(), 2.9);
  EXPECT_EQ(job.Offset(), -4.0);
  EXPECT_TRUE(job.Anamorphic());
  EXPECT_FALSE(job.Automation());   // "TRUE" is not "true"
  TimecodeRecord in, out;
  job.Marks(29.97, &in, &out);
  EXPECT_EQ(in.hours, kNoMarkIn);   // the duration after the mark-in leaves none
  EXPECT_EQ(Of(out), (Fields{0, 0, 30, 0}));

  // A mark-in after the duration sets one again; a number that is no number leaves the value.
  SetFile(job, u"<job><label><markin>00:01:00:02</markin><preroll>soon</preroll><automation>1</automation></label></job>");
  job.Marks(29.97, &in, &out);
  EXPECT_EQ(Of(in), (Fields{0, 1, 0, 2}));
  EXPECT_EQ(job.Preroll(), 2.9);
  EXPECT_EQ(job.RemotePath(), "Dev1/DN10abc");   // no file element: the path stays

  // Text that is not XML changes nothing.
  SetFile(job, u"<job><label><markin>");
  EXPECT_EQ(job.RemotePath(), "Dev1/DN10abc");
  job.Marks(29.97, &in, &out);
  EXPECT_EQ(Of(in), (Fields{0, 1, 0, 2}));
}

TEST(CaptureJob, MarksFollowTheDevicesFrameRate) {
  CCaptureJob job;
  TimecodeRecord in, out;
  // Without marks every field is 0, which the session turns into ten seconds without a mark-in.
  job.Marks(25.0, &in, &out);
  EXPECT_EQ(Of(in), (Fields{0, 0, 0, 0}));
  EXPECT_EQ(Of(out), (Fields{0, 0, 0, 0}));

  // A seconds text counts its fraction in frames of the device's rate; drop-frame text keeps 29.97.
  SetFile(job, u"<job><label><markin>00:00:01.5</markin><markout>00:01:00;02</markout></label></job>");
  job.Marks(25.0, &in, &out);
  // At 25 frame/s, half a second is 12.5 frames and becomes 12, so frameCount is 25 + 12 = 37.
  EXPECT_EQ(Of(in), (Fields{0, 0, 1, 12}));
  EXPECT_EQ(in.frameRate, 25.0);
  EXPECT_EQ(in.frameCount, 37u);
  // In drop-frame counting, frame numbers 0 and 1 are skipped at minute 1, so 00:01:00;02 is 60 ×
  // 30 + 2 - 2 = 1800 frames.
  EXPECT_EQ(out.frameCount, 1800u);
  job.Marks(29.97, &in, &out);
  // At 29.97 the fraction is counted at 30 frames per second: 1 × 30 + 15 = 45.
  EXPECT_EQ(Of(in), (Fields{0, 0, 1, 15}));
  EXPECT_EQ(in.frameCount, 45u);

  // An automation job without marks plays "-08:00:00:00": no field is left at -1.
  CCaptureJob automation;
  SetFile(automation, u"<job><label><automation>true</automation></label></job>");
  automation.Marks(29.97, &in, &out);
  EXPECT_EQ(in.hours, kNoMarkIn);
  EXPECT_EQ(Of(in), (Fields{kNoMarkIn, 0, 0, 0}));
  EXPECT_EQ(Of(out), (Fields{8, 0, 0, 0}));

  // Automation: no mark-in, mark-out hours 8 and its other fields as the job gave them.
  SetFile(job, u"<job><label><automation>true</automation></label></job>");
  EXPECT_TRUE(job.Automation());
  job.Marks(25.0, &in, &out);
  EXPECT_EQ(in.hours, kNoMarkIn);
  EXPECT_EQ(Of(out), (Fields{8, 1, 0, 2}));
}

TEST(CaptureJob, TheErrorTextIsCopiedWhileItIsReplaced) {
  CCaptureJob job;
  // ErrorText returns a new string that the caller must free; before any failure it is empty, not
  // null.
  BSTR text = job.ErrorText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  EXPECT_EQ(job.StoredResult(), S_OK);

  // The reporter replaces the failure 2000 times, alternating two texts of different lengths,
  // while this thread keeps reading copies of the text.
  std::thread reporter([&] {
    for (int i = 0; i < 2000; i++) job.ReportFailure(i % 2 ? E_FAIL : E_OUTOFMEMORY, i % 2 ? u"odd" : u"even text");
  });
  for (int i = 0; i < 2000; i++) {
    BSTR copy = job.ErrorText();
    const std::u16string seen(copy, SysStringLen(copy));
    // Each copy must be one whole text, never a mix of the old text and the new one.
    EXPECT_TRUE(seen.empty() || seen == u"odd" || seen == u"even text");
    SysFreeString(copy);
  }
  reporter.join();
  // The last report is i = 1999, which is odd, so E_FAIL and "odd" remain.
  EXPECT_EQ(job.StoredResult(), E_FAIL);
  text = job.ErrorText();
  EXPECT_EQ(std::u16string(text), u"odd");
  SysFreeString(text);
}

TEST(WirelodeLimits, ReadTheirTextForm) {
  WirelodeLimits limits;
  DeviceNetworkLimits network;
  ASSERT_TRUE(ParseWirelodeLimits("receiveTimeoutMs=500,failureSleepMs=0,slotSize=65536,controlPort=5540", &limits,
                                  &network));
  EXPECT_EQ(limits.dataReceiveTimeoutMs, 500u);
  EXPECT_EQ(limits.errorEventPauseMs, 0u);
  EXPECT_EQ(limits.slotSize, 65536u);
  EXPECT_EQ(network.controlPort, 5540);
  // Settings the text does not name keep their defaults.
  EXPECT_EQ(limits.diskAbortSleepMs, 1000u);
  // The capture source filter's names for the same settings.
  ASSERT_TRUE(ParseWirelodeLimits("dataReceiveTimeoutMs=700,errorEventPauseMs=20,queueRecheckMs=1500,"
                                  "firstDataTimeoutMs=900,answerTimeoutMs=800",
                                  &limits, &network));
  EXPECT_EQ(limits.dataReceiveTimeoutMs, 700u);
  EXPECT_EQ(limits.errorEventPauseMs, 20u);
  EXPECT_EQ(limits.textRecordWaitMs, 1500u);
  EXPECT_EQ(limits.resolveExtraWaitMs, 1500u);
  EXPECT_EQ(network.firstDataTimeoutMs, 900u);
  EXPECT_EQ(network.answerTimeoutMs, 800u);
  // A value in seconds is stored as milliseconds, so 2 becomes 2000.
  ASSERT_TRUE(ParseWirelodeLimits("resolveExtraWaitSeconds=2", &limits, &network));
  EXPECT_EQ(limits.resolveExtraWaitMs, 2000u);

  // 4294967 is the largest number of seconds whose milliseconds still fit in 32 bits.
  const struct {
    const char* text;
    const char* pair;
    const char* why;
  } refused[] = {
      {"slotSize=1000", "slotSize=1000", "slotSize takes a multiple of 4096 from 4096 to 67108864"},
      {"controlPort=70000", "controlPort=70000", "controlPort takes a whole number from 1 to 65535"},
      {"nothing=1", "nothing=1", "no setting is named nothing"},
      {"receiveTimeoutMs=", "receiveTimeoutMs=", "receiveTimeoutMs takes a whole number from 1 to 4294967295"},
      {"failureSleepMs=x", "failureSleepMs=x", "failureSleepMs takes a whole number from 0 to 4294967295"},
      {"receiveTimeoutMs=0", "receiveTimeoutMs=0", "receiveTimeoutMs takes a whole number from 1 to 4294967295"},
      {"failureSleepMs", "failureSleepMs", "no name=value pair: pairs are name=value, separated by commas"},
      {"slotSize=8192,oops=1", "oops=1", "no setting is named oops"},
      {"controlPort=5554;dataReceiveTimeoutMs=500", "controlPort=5554;dataReceiveTimeoutMs=500",
       "controlPort takes a whole number from 1 to 65535; pairs are separated by commas"},
      {"resolveExtraWaitSeconds=4294968", "resolveExtraWaitSeconds=4294968",
       "resolveExtraWaitSeconds takes a whole number from 0 to 4294967"},
  };
  // Each refused text is parsed into copies of the last accepted limits. Even the valid
  // slotSize=8192 in front of oops=1 must not be applied, and problem.pair names only the pair
  // that failed.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    WirelodeLimits unchanged = limits;
    DeviceNetworkLimits unchangedNetwork = network;
    LimitsProblem problem;
    EXPECT_FALSE(ParseWirelodeLimits(c.text, &unchanged, &unchangedNetwork, &problem));
    EXPECT_EQ(problem.pair, c.pair);
    EXPECT_EQ(problem.why, c.why);
    EXPECT_EQ(unchanged.slotSize, limits.slotSize);
    EXPECT_EQ(unchangedNetwork.controlPort, network.controlPort);
  }
}

// Matching is case-sensitive: "imx40001" falls back to DV, as do an unknown code and the empty
// code.
TEST(StreamTypes, TheClipCodeChoosesTheStreamType) {
  const struct {
    const char* clip;
    const char* type;
  } cases[] = {
      {"IMX40001", "IMX?type=40MB"}, {"imx40001", "DV?type=DV"},   {"IMX3", "IMX?type=30MB"},
      {"IMX5x", "IMX?type=50MB"},    {"DVHD1", "DV?type=DVHD"},    {"MPEG2", "IMX?type=50MASTER"},
      {"DVCP7", "DV?type=DVCPRO"},   {"DN10abc", "x-dnxhd?type=DN10"}, {"DN8H", "x-dnxhd?type=DN8H"},
      {"DN8L", "x-dnxhd?type=DN8L"}, {"DN8M1", "x-dnxhd?type=DN8S"}, {"QH-P1", "x-prores?type=HQPRORES"},
      {"PROR1", "x-prores?type=SQPRORES"}, {"DN1", "DV?type=DV"},  {"", "DV?type=DV"},
  };
  for (const auto& c : cases) EXPECT_STREQ(StreamTypeOfClip(c.clip), c.type) << c.clip;
}

}  // namespace

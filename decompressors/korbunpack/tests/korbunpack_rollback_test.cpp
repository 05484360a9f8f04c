// The filter over the recording codec library: a type that one decoder cannot take is refused as a whole.
#include "korbunpack_test_support.h"
#include "recording_codec.h"

namespace {

TEST_F(CKorbunpackTest, ATypeADecoderCannotTakeLeavesEveryDecoderAsItWas) {
  RecordingCodecLibrary& lib = RecordingCodecLibrary::Get();
  SetSetting("Korbunpack.Load.Control", 8);
  struct Case {
    const char* name;
    DWORD before;   // the ID accepted before, 0 for none
  };
  for (const Case& c : {Case{"AfterAnAcceptedType", 1252}, Case{"BeforeAnyType", 0}}) {
    SCOPED_TRACE(c.name);
    lib.Reset();
    CKorbunpack* filter = CreateFilter();
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->DecoderCount(), 4u);
    if (c.before) {
      const CMediaType accepted = DNxHDType(c.before, 400000);
      ASSERT_EQ(filter->InputPin()->CheckMediaType(&accepted), S_OK);
    }
    // The third decoder gets no codec object for the new type.
    lib.failingCreate = lib.creates + 3;
    const CMediaType type = DNxHDType(1235, 333667);
    EXPECT_EQ(filter->InputPin()->CheckMediaType(&type), E_OUTOFMEMORY);
    for (DWORD i = 0; i < filter->DecoderCount(); ++i) EXPECT_EQ(filter->GetDecoder(i).CompressionId(), c.before) << i;
    EXPECT_EQ(filter->FrameWidth(), c.before ? 1280u : 0u);
    EXPECT_EQ(filter->FrameHeight(), c.before ? 720u : 0u);
    filter->NonDelegatingRelease();
    EXPECT_EQ(lib.live, 0);
  }
}

}  // namespace

// Edits made by InsertMediaIntoTrack: a media counted in a finer scale than the movie's (48 kHz audio in a
// 29.97 movie) gets an edit of whole movie units that covers all of it, never one that ends before its last
// samples.
#include "qt_movie_fixture.h"

#include <gtest/gtest.h>

using namespace qttest;

namespace {

struct EditCase {
  const char* name;
  TimeScale mediaScale;
  TimeValue mediaDuration;
  TimeValue mediaTime;    // where the edit starts in the media (an encoder's priming)
  TimeScale movieScale;
  TimeValue trackDuration;
};

TEST(MovieToolbox, AnEditCoversItsMediaInWholeMovieUnits) {
  const EditCase cases[] = {
      // 20,821 samples are 1300.01 units of 1/2997 s: 1301 units, where the nearest, 1300, plays 8 samples short.
      {"short of a unit by a fraction below one half", 48000, 20821, 0, 2997, 1301},
      {"short of a unit by more than one half", 48000, 20830, 0, 2997, 1301},
      {"a whole number of units", 48000, 16000, 0, 2997, 999},
      {"after a priming", 48000, 20821, 1024, 2997, 1301},
      {"25 frames/s", 48000, 20821, 0, 2500, 1085},
      {"59.94 frames/s", 48000, 4004, 0, 5994, 500},
      {"a coarser media", 25, 3, 0, 2997, 360},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Movie movie = NewMovie(0);
    ASSERT_NE(movie, nullptr);
    SetMovieTimeScale(movie, c.movieScale);
    // The edit's arithmetic is the same for every kind of media.
    Track track = NewMovieTrack(movie, 320 << 16, 240 << 16, kNoVolume);
    Media media = NewTrackMedia(track, VideoMediaType, c.mediaScale, nullptr, 0);
    ASSERT_NE(media, nullptr);
    auto image = MakeImageDescription(0x64766370, 320, 240, "DV25 PAL", 24);
    CHandle<> data(NewHandleClear(4));
    ASSERT_EQ(BeginMediaEdits(media), noErr);
    ASSERT_EQ(AddMediaSample(media, data.raw(), 0, 4, c.mediaTime + c.mediaDuration,
                             reinterpret_cast<SampleDescriptionHandle>(image.get()), 1, 0, nullptr),
              noErr);
    ASSERT_EQ(EndMediaEdits(media), noErr);
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, c.mediaTime, c.mediaDuration, fixed1), noErr);
    EXPECT_EQ(GetTrackDuration(track), c.trackDuration);
    EXPECT_EQ(GetMovieDuration(movie), c.trackDuration);
    DisposeMovie(movie);
  }
}

}  // namespace

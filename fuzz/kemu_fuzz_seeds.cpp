// Writes the seed corpus of the KEMU header fuzzer: small streams of each version with every track and
// frame type, made by the test fixture builder.
#include "testsupport/KemuStreamBuilder.h"

#include <cstdio>
#include <filesystem>
#include <string>

using namespace zarn::test;

namespace {

CKemuStreamBuilder Sample(uint32_t version) {
  CKemuStreamBuilder builder(version);
  KemuVideoTrackDesc video;
  video.pairs = {MakePair("name", "value")};
  KemuAudioTrackDesc audio;
  audio.bytesPerSample = 3;
  builder.AddVideoTrack(video).AddAudioTrack(audio).AddOtherTrack({});
  builder.AddGlobalPair(MakePair("global", "pair"));
  const Bytes blob = CMetadataBlobBuilder().AddTime(1, 2, 3, 4, false).Build();
  builder.AddVideoFrame({1, 2, 3, 4}, KemuTimecodeWord(1, 2, 3, 4), {{ToBytes("meta_atom"), blob}});
  const int32_t samples[] = {1, -1, 0x7FFFFF, -0x800000};
  builder.AddAudioFrame("p24s", KemuPcm("p24s", samples));
  builder.AddMetaFrame({MakePair("meta_atom", "x")});
  return builder;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  int index = 0;
  auto write = [&](const CKemuStreamBuilder& builder) {
    builder.WriteFile(folder / ("seed-" + std::to_string(index++)));
  };
  for (uint32_t version = 1; version <= 3; ++version) {
    write(Sample(version));
    write(Sample(version).AddFailRecord("disk").AddVideoFrame({9}));
    write(Sample(version).AddEnd());
  }
  write(CKemuStreamBuilder(2).AddFailRecord("cnct"));
  // Headers a reader must refuse: fields out of range, and a header whose version is not its layout's.
  auto withAudio = [](uint32_t channels, uint32_t bytesPerSample, double rate) {
    KemuAudioTrackDesc audio;
    audio.channels = channels;
    audio.bytesPerSample = bytesPerSample;
    audio.sampleRate = rate;
    CKemuStreamBuilder builder(2);
    builder.AddVideoTrack({}).AddAudioTrack(audio).AddVideoFrame({1, 2}).AddAudioFrame("p16S", {0, 1, 0, 2});
    return builder;
  };
  for (uint32_t bytes : {0u, 1u, 65536u}) write(withAudio(2, bytes, 48000));
  for (uint32_t channels : {0u, 33u, 0x80000000u}) write(withAudio(channels, 2, 48000));
  for (double rate : {1.0, 10.0, 1e300}) write(withAudio(2, 2, rate));
  auto writeBytes = [&](const Bytes& bytes) {
    const std::filesystem::path path = folder / ("seed-" + std::to_string(index++));
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  };
  {
    Bytes bytes = Sample(2).Build();
    bytes[8 + 3] = 1;   // a version 2 layout that says version 1
    writeBytes(bytes);
  }
  {
    // Damage a reader reads past: a video frame whose tag is damaged (the sequence numbers around it tell it was
    // lost), zeros between two frames, and a fail record whose tag is damaged.
    CKemuStreamBuilder damaged(2);
    damaged.AddVideoTrack({}).AddVideoFrame({1});
    const size_t lostAt = damaged.Build().size() + 5;   // the second frame's type tag
    damaged.AddVideoFrame({2}).AddVideoFrame({3});
    Bytes bytes = damaged.Build();
    bytes[lostAt] = 'x';
    bytes.insert(bytes.end(), 4, 0);
    const Bytes fourth = KemuFrameBytes({.format = "dvh6", .sequence = 3, .payload = {4}}, 2);
    bytes.insert(bytes.end(), fourth.begin(), fourth.end());
    Bytes record = KemuFailRecordBytes("disk");
    record[5] = 'x';
    bytes.insert(bytes.end(), record.begin(), record.end());
    writeBytes(bytes);
  }
  const float floats[] = {0.5f, -0.5f};
  write(CKemuStreamBuilder(2).AddAudioTrack({}).AddAudioFrame("f32b", KemuPcm("f32b", floats)));
  return 0;
}

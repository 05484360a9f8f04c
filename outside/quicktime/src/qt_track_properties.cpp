// The audio channel layout property of sound tracks.
#include "qt_movie_model.h"
#include "quicktime/qt_descriptions.h"

#include <cstring>

namespace {

bool IsChannelLayout(QTPropertyClass propClass, QTPropertyID propID) {
  return propClass == kQTPropertyClass_Audio && propID == kQTAudioPropertyID_ChannelLayout;
}

ByteCount LayoutSize(uint32_t descriptions) {
  return kAudioChannelLayoutHeaderSize + descriptions * ByteCount{sizeof(AudioChannelDescription)};
}

// The layout set on the track, else one by tag from the channel count of the media's last description.
std::vector<uint8_t> TrackLayout(const TrackRecord& track) {
  if (!track.channelLayout.empty()) return track.channelLayout;
  uint32_t channels = 0;
  const MediaRecord& media = *track.media;
  if (!media.descriptions.empty() && media.descriptions.back().size() >= sizeof(SoundDescription)) {
    SoundDescription sound;
    std::memcpy(&sound, media.descriptions.back().data(), sizeof sound);
    channels = sound.numChannels > 0 ? static_cast<uint32_t>(sound.numChannels) : 0;
  }
  const uint32_t tag = channels == 1   ? kAudioChannelLayoutTag_Mono
                       : channels == 2 ? kAudioChannelLayoutTag_Stereo
                                       : kAudioChannelLayoutTag_DiscreteInOrder | channels;
  std::vector<uint8_t> layout(kAudioChannelLayoutHeaderSize, 0);
  std::memcpy(layout.data(), &tag, sizeof tag);
  return layout;
}

OSErr CheckSoundTrack(Track track, QTPropertyClass propClass, QTPropertyID propID) {
  if (!track) return invalidTrack;
  if (!IsChannelLayout(propClass, propID) || !track->media || track->media->type != SoundMediaType)
    return kQTPropertyNotSupportedErr;
  return noErr;
}

}  // namespace

OSErr QTGetTrackPropertyInfo(Track inTrack, QTPropertyClass inPropClass, QTPropertyID inPropID,
                             QTPropertyValueType* outPropType, ByteCount* outPropValueSize,
                             QTPropertyFlags* outPropertyFlags) {
  if (const OSErr error = CheckSoundTrack(inTrack, inPropClass, inPropID)) return SetMoviesError(error);
  if (outPropType) *outPropType = kQTPropertyTypeChannelLayout;
  if (outPropValueSize) *outPropValueSize = static_cast<ByteCount>(TrackLayout(*inTrack).size());
  if (outPropertyFlags) *outPropertyFlags = kComponentPropertyFlagCanGetNow | kComponentPropertyFlagCanSetNow;
  return SetMoviesError(noErr);
}

OSErr QTGetTrackProperty(Track inTrack, QTPropertyClass inPropClass, QTPropertyID inPropID, ByteCount inPropValueSize,
                         QTPropertyValuePtr outPropValueAddress, ByteCount* outPropValueSizeUsed) {
  if (const OSErr error = CheckSoundTrack(inTrack, inPropClass, inPropID)) return SetMoviesError(error);
  const std::vector<uint8_t> layout = TrackLayout(*inTrack);
  if (!outPropValueAddress) return SetMoviesError(paramErr);
  if (inPropValueSize < layout.size()) return SetMoviesError(kQTPropertyBadValueSizeErr);
  std::memcpy(outPropValueAddress, layout.data(), layout.size());
  if (outPropValueSizeUsed) *outPropValueSizeUsed = static_cast<ByteCount>(layout.size());
  return SetMoviesError(noErr);
}

OSErr QTSetTrackProperty(Track inTrack, QTPropertyClass inPropClass, QTPropertyID inPropID, ByteCount inPropValueSize,
                         ConstQTPropertyValuePtr inPropValueAddress) {
  if (const OSErr error = CheckSoundTrack(inTrack, inPropClass, inPropID)) return SetMoviesError(error);
  if (!inPropValueAddress || inPropValueSize < kAudioChannelLayoutHeaderSize)
    return SetMoviesError(kQTPropertyBadValueSizeErr);
  uint32_t descriptions;
  std::memcpy(&descriptions, static_cast<const uint8_t*>(inPropValueAddress) + 8, sizeof descriptions);
  if (descriptions > (inPropValueSize - kAudioChannelLayoutHeaderSize) / sizeof(AudioChannelDescription))
    return SetMoviesError(kQTPropertyBadValueSizeErr);
  const auto* bytes = static_cast<const uint8_t*>(inPropValueAddress);
  inTrack->channelLayout.assign(bytes, bytes + LayoutSize(descriptions));
  return SetMoviesError(noErr);
}

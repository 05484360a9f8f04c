#include "testsupport/KemuDeviceClip.h"

#include "testsupport/KemuStreamReader.h"

#include <stdexcept>

namespace zarn::test {

KemuDeviceClip CutIntoDeviceChunks(Bytes file) {
  KemuReadStream stream;
  std::string why;
  if (!ReadKemuStream(file, &stream, &why)) throw std::invalid_argument("not a KEMU clip: " + why);
  KemuDeviceClip clip;
  clip.headerCopy = stream.headerCopy;
  for (size_t i = 0; i < stream.frames.size(); i++) {
    const KemuReadFrame& frame = stream.frames[i];
    if (frame.type == "vide" || clip.chunks.empty()) clip.chunks.emplace_back();
    clip.chunks.back().insert(clip.chunks.back().end(), file.begin() + frame.offset,
                              file.begin() + frame.offset + frame.size);
  }
  clip.file = std::move(file);
  return clip;
}

Bytes RecordedTarget(const KemuDeviceClip& clip, size_t first, size_t end, size_t slotSize,
                     std::string_view failReason) {
  Bytes bytes = clip.headerCopy;
  for (size_t i = first; i < end; i++) bytes.insert(bytes.end(), clip.chunks[i].begin(), clip.chunks[i].end());
  if (!failReason.empty()) {
    const Bytes record = KemuFailRecordBytes(failReason);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  bytes.resize((bytes.size() / slotSize + 1) * slotSize, 0);
  return bytes;
}

}  // namespace zarn::test

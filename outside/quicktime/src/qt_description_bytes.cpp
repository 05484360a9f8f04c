#include "qt_description_bytes.h"

#include "qt_atom_io.h"

#include <algorithm>
#include <cstring>

namespace {

// Widths of the fixed fields after the 16-byte header; 32 is a byte string (a compressor name) kept as it is.
constexpr int kHeaderFields[] = {4, 4, 4, 2, 2};
constexpr int kVideoFields[] = {2, 2, 4, 4, 4, 2, 2, 4, 4, 4, 2, 32, 2, 2};
constexpr int kSoundFields[] = {2, 2, 4, 2, 2, 2, 2, 4};
constexpr int kSoundV1Fields[] = {4, 4, 4, 4};
constexpr int kSoundV2Fields[] = {4, 8, 4, 4, 4, 4, 4, 4};
constexpr int kTimecodeFields[] = {4, 4, 4, 4, 1, 1};

std::vector<int> FieldLayout(OSType mediaType, std::span<const uint8_t> description, bool fileOrder) {
  std::vector<int> fields(std::begin(kHeaderFields), std::end(kHeaderFields));
  const OSType soun = FourCC("soun"), vide = FourCC("vide"), tmcd = FourCC("tmcd");
  if (mediaType == vide) {
    fields.insert(fields.end(), std::begin(kVideoFields), std::end(kVideoFields));
  } else if (mediaType == tmcd) {
    fields.insert(fields.end(), std::begin(kTimecodeFields), std::end(kTimecodeFields));
  } else if (mediaType == soun) {
    fields.insert(fields.end(), std::begin(kSoundFields), std::end(kSoundFields));
    int16_t version = 0;
    if (description.size() >= 18) {
      version = fileOrder ? static_cast<int16_t>(description[16] << 8 | description[17])
                          : static_cast<int16_t>(description[16] | description[17] << 8);
    }
    if (version == 1) fields.insert(fields.end(), std::begin(kSoundV1Fields), std::end(kSoundV1Fields));
    if (version == 2) fields.insert(fields.end(), std::begin(kSoundV2Fields), std::end(kSoundV2Fields));
  }
  return fields;
}

size_t LayoutSize(const std::vector<int>& fields) {
  size_t size = 0;
  for (const int width : fields) size += static_cast<size_t>(width);
  return size;
}

// Reverses the byte order of every numeric field (both directions are the same swap).
void SwapFields(const std::vector<int>& fields, uint8_t* bytes) {
  for (const int width : fields) {
    if (width > 1 && width <= 8) std::reverse(bytes, bytes + width);
    bytes += width;
  }
}

}  // namespace

size_t FixedDescriptionSize(OSType mediaType, std::span<const uint8_t> description, bool fileOrder) {
  const size_t size = LayoutSize(FieldLayout(mediaType, description, fileOrder));
  return description.size() >= size ? size : 0;
}

bool DescriptionToFile(OSType mediaType, std::span<const uint8_t> native, uint16_t dataRefIndex,
                       std::span<const uint8_t> extraExtensions, std::vector<uint8_t>* file) {
  const std::vector<int> fields = FieldLayout(mediaType, native, false);
  const size_t fixed = LayoutSize(fields);
  if (native.size() < fixed || native.size() + extraExtensions.size() > UINT32_MAX) return false;
  file->assign(native.begin(), native.end());
  file->insert(file->end(), extraExtensions.begin(), extraExtensions.end());
  SwapFields(fields, file->data());
  PutBigEndian32(file->data(), static_cast<uint32_t>(file->size()));
  (*file)[14] = static_cast<uint8_t>(dataRefIndex >> 8);
  (*file)[15] = static_cast<uint8_t>(dataRefIndex);
  return true;
}

bool DescriptionFromFile(OSType mediaType, std::span<const uint8_t> file, std::vector<uint8_t>* native,
                         uint16_t* dataRefIndex) {
  if (file.size() < 16 || ReadBigEndian32(file.data()) != file.size()) return false;
  const std::vector<int> fields = FieldLayout(mediaType, file, true);
  if (file.size() < LayoutSize(fields)) return false;
  *dataRefIndex = static_cast<uint16_t>(file[14] << 8 | file[15]);
  native->assign(file.begin(), file.end());
  SwapFields(fields, native->data());
  return true;
}

bool ListExtensions(std::span<const uint8_t> description, size_t from, std::vector<ExtensionAtom>* atoms) {
  atoms->clear();
  if (from > description.size()) return false;
  CAtomReader in(description.subspan(from));
  size_t at = from;
  while (in.Left() > 0) {
    // A short run of zero bytes ends some lists (a 4-byte terminator): it is not an atom.
    if (in.Left() < 8) return false;
    AtomHeader header;
    if (!ReadAtomHeader(in, &header)) return false;
    in.Skip(static_cast<size_t>(header.payloadSize));
    const size_t size = static_cast<size_t>(header.headerSize + header.payloadSize);
    atoms->push_back(ExtensionAtom{header.type, at, size});
    at += size;
  }
  return in.Ok();
}

std::vector<uint8_t> ChannelLayoutAtom(std::span<const uint8_t> layout) {
  std::vector<uint8_t> atom;
  CAtomWriter out(atom);
  out.U32(static_cast<uint32_t>(8 + 4 + layout.size()));
  out.U32(FourCC("chan"));
  out.U32(0);   // version and flags
  // Every field of a layout is 32 bits wide (labels, flags, float coordinates alike).
  for (size_t i = 0; i + 4 <= layout.size(); i += 4) {
    uint32_t value;
    std::memcpy(&value, layout.data() + i, 4);
    out.U32(value);
  }
  return atom;
}

bool ChannelLayoutFromAtom(std::span<const uint8_t> payload, std::vector<uint8_t>* layout) {
  CAtomReader in(payload);
  in.U32();   // version and flags
  const uint32_t tag = in.U32();
  const uint32_t bitmap = in.U32();
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 20) return false;
  layout->clear();
  for (uint32_t value : {tag, bitmap, count}) layout->insert(layout->end(), reinterpret_cast<uint8_t*>(&value),
                                                             reinterpret_cast<uint8_t*>(&value) + 4);
  for (uint32_t i = 0; i < count * 5; ++i) {
    const uint32_t value = in.U32();
    layout->insert(layout->end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
  }
  return in.Ok();
}

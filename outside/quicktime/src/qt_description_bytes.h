// Sample descriptions between their form in a handle (host-order fields) and in a movie file (big-endian),
// and the extension atoms that follow their fixed fields.
#pragma once

#include "quicktime/qt_types.h"

#include <cstdint>
#include <span>
#include <vector>

// The bytes of the fixed fields of a description of that media type (by its version for sound): 86 for
// video, 36, 52 or 72 for sound, 34 for timecode, 16 for anything else; 0 when the bytes are too few.
size_t FixedDescriptionSize(OSType mediaType, std::span<const uint8_t> description, bool fileOrder);

// The file form with dataRefIndex set and the extensions (the description's, then extraExtensions, whole
// atoms) after the fixed fields. False when the description is shorter than its fixed fields.
bool DescriptionToFile(OSType mediaType, std::span<const uint8_t> native, uint16_t dataRefIndex,
                       std::span<const uint8_t> extraExtensions, std::vector<uint8_t>* file);
// The handle form; *dataRefIndex receives the file's index. False when the bytes are shorter than the fixed
// fields or than their size field says.
bool DescriptionFromFile(OSType mediaType, std::span<const uint8_t> file, std::vector<uint8_t>* native,
                         uint16_t* dataRefIndex);

struct ExtensionAtom {
  OSType type;
  size_t offset;   // of the atom's header in the description
  size_t size;     // the whole atom
};
// The extension atoms from `from` to the end; false when they do not parse as atoms (kept then as raw bytes).
bool ListExtensions(std::span<const uint8_t> description, size_t from, std::vector<ExtensionAtom>* atoms);

// A host-order AudioChannelLayout as a 'chan' atom, and back from the atom's payload.
std::vector<uint8_t> ChannelLayoutAtom(std::span<const uint8_t> layout);
bool ChannelLayoutFromAtom(std::span<const uint8_t> payload, std::vector<uint8_t>* layout);

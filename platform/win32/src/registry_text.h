// The registry file's text: the .reg form ("Windows Registry Editor Version 5.00") that the registry editor
// exports and imports, so that a registry file can be read and changed by hand.
#pragma once

#include "registry_tree.h"

#include <string>
#include <string_view>

namespace win32::registry {

// The whole tree below root, with CRLF line ends: strings quoted, DWORDs as dword:, all else as hex bytes.
std::string FormatRegistry(const CRegKey& root);

// Adds what text holds to root. False for text that is not a registry file of this form (root may then hold
// part of it). A leading UTF-8 byte-order mark, LF line ends, comments and hex data continued over lines
// ending in a backslash are accepted; key deletions ("[-...]") are not.
bool ParseRegistry(std::string_view text, CRegKey& root);

}  // namespace win32::registry

// The contents of this layer's 'alis' data references: a mark, then the file's absolute path.
#pragma once

#include "quicktime/qt_corefoundation.h"
#include "quicktime/qt_types.h"

#include <string>

Handle NewDataRefHandle(const std::string& path);
// False when the handle is no data reference of this layer.
bool DataRefPath(Handle dataRef, std::string* path);
// The UTF-8 text of a CFString.
const std::string* CFStringText(CFStringRef string);

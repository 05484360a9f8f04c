// The value type codes of XmlDomHelper: what each operation accepts and which values are left unwritten.
#pragma once

#include "XmlDomHelper.h"

enum class XmlSkip {
  Never,       // always written
  Zero,        // a value of 0 is not written
  Null,        // a null string (or, for XMLTYPE_GUID, a null pointer) is not written
};

struct XmlValueType {
  int code;
  bool attributeRead;
  bool elementRead;
  bool attributeWrite;
  bool elementAppend;
  XmlSkip skip;
};

// Indexed by nothing: looked up by code.
inline constexpr XmlValueType kXmlValueTypes[] = {
    {0, false, false, false, true, XmlSkip::Never},   // an element without text
    {3, false, true, false, false, XmlSkip::Never},
    {4, true, true, true, true, XmlSkip::Zero},
    {5, true, true, true, true, XmlSkip::Zero},
    {8, true, true, true, true, XmlSkip::Null},
    {11, false, true, false, true, XmlSkip::Never},   // appended as "true" for 1, else "false"
    {18, true, true, true, true, XmlSkip::Zero},
    {19, true, true, true, true, XmlSkip::Zero},
    {20, true, false, true, false, XmlSkip::Never},   // read as a double and truncated, written as a double
    {XMLTYPE_ANSISTRING, true, true, true, true, XmlSkip::Null},
    {XMLTYPE_GUID, true, false, true, false, XmlSkip::Null},
};

inline const XmlValueType* FindXmlValueType(int code) {
  for (const XmlValueType& type : kXmlValueTypes)
    if (type.code == code) return &type;
  return nullptr;
}

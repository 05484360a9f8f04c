// Which VARTYPEs this layer handles.
#pragma once

#include "com/oleauto.h"

namespace com::detail {

// Types a VARIANT may hold here, by value or (with VT_BYREF) by reference. Arrays, VT_DECIMAL and records
// are not supported.
inline bool IsValidBaseType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8:
    case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL:
    case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

inline bool IsValidVariantType(VARTYPE vt) {
  if (vt & VT_BYREF) {
    const VARTYPE base = vt & ~VT_BYREF;
    return base != VT_EMPTY && base != VT_NULL && (IsValidBaseType(base) || base == VT_VARIANT);
  }
  return IsValidBaseType(vt);
}

}  // namespace com::detail

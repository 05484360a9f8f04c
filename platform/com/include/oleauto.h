// OLE Automation: BSTR, VARIANT and IDispatch.
#pragma once

#include "com/oleauto.h"

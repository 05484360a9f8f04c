// The XML DOM the components call, as a layer of our own over libxml2.
#pragma once

#include "msxml/dom.h"

// Components: the data handler, the standard sound compression component and the media handlers are
// component instances. This layer has one component of each kind it needs and opens it by type and subtype:
//   'dhlr' 'alis'   the alias data handler (qt_datahandler.h)
//   'scdi' 'soun'   standard sound compression (qt_sound.h)
// A media's handler comes from GetMediaHandler (qt_movies.h) and belongs to the media: CloseComponent refuses it.
#pragma once

#include "quicktime/qt_types.h"

struct ComponentRecord;   // a component: what can be opened
typedef ComponentRecord* Component;
struct ComponentInstanceRecord;   // an open instance of one
typedef ComponentInstanceRecord* ComponentInstance;
typedef int32_t ComponentResult;

// noErr and a new instance, or cantFindHandler (null component) with *ci null.
OSErr OpenAComponent(Component aComponent, ComponentInstance* ci);
// The component of that type and subtype opened; cantFindHandler when this layer has none.
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci);
// The same, null on failure.
ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType);
// Closes an instance and frees what it holds; an instance that reports a failure while closing (a data
// handler whose file did not close cleanly) is freed all the same and the failure returned. paramErr for a
// media handler, which its media owns.
OSErr CloseComponent(ComponentInstance aComponentInstance);

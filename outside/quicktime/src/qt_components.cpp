#include "qt_component_internal.h"

#include <iterator>

struct ComponentRecord {
  OSType type;
  OSType subType;
  OSErr (*open)(ComponentInstance* ci);
};

namespace {

// The components this layer has, by type and subtype.
ComponentRecord g_components[] = {
    {.type = 0x64686C72, .subType = 0x616C6973, .open = NewAliasDataHandler},   // 'dhlr' 'alis'
    {.type = 0x73636469, .subType = 0x736F756E, .open = NewSoundCompression},   // 'scdi' 'soun'
};

}  // namespace

Component FindComponent(OSType type, OSType subType) {
  for (ComponentRecord& c : g_components)
    if (c.type == type && c.subType == subType) return &c;
  return nullptr;
}

OSErr OpenAComponent(Component aComponent, ComponentInstance* ci) {
  if (!ci) return paramErr;
  *ci = nullptr;
  if (!aComponent) return cantFindHandler;
  return aComponent->open(ci);
}

OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci) {
  return OpenAComponent(FindComponent(componentType, componentSubType), ci);
}

ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType) {
  ComponentInstance ci = nullptr;
  OpenADefaultComponent(componentType, componentSubType, &ci);
  return ci;
}

OSErr CloseComponent(ComponentInstance aComponentInstance) {
  if (!aComponentInstance || aComponentInstance->GetKind() == ComponentInstanceRecord::Kind::MediaHandler)
    return paramErr;
  const OSErr result = aComponentInstance->Close();
  delete aComponentInstance;
  return result;
}

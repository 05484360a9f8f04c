// The records behind Component and ComponentInstance: every instance is one of a few kinds, freed through
// CloseComponent by its virtual destructor.
#pragma once

#include "quicktime/qt_components.h"

struct ComponentInstanceRecord {
  enum class Kind { DataHandler, SoundCompression, MediaHandler };
  explicit ComponentInstanceRecord(Kind kind) : m_kind(kind) {}
  virtual ~ComponentInstanceRecord() = default;
  ComponentInstanceRecord(const ComponentInstanceRecord&) = delete;
  ComponentInstanceRecord& operator=(const ComponentInstanceRecord&) = delete;
  Kind GetKind() const { return m_kind; }
  // Called by CloseComponent before the instance is freed; a failure is CloseComponent's result.
  virtual OSErr Close() { return noErr; }

 private:
  Kind m_kind;
};

// The instance as a T of the kind, or null.
template <class T>
T* InstanceOf(ComponentInstance ci, ComponentInstanceRecord::Kind kind) {
  return ci && ci->GetKind() == kind ? static_cast<T*>(ci) : nullptr;
}

// The component of that type and subtype, or null.
Component FindComponent(OSType type, OSType subType);

// Makers of the instances of each component (data handler, sound compression).
OSErr NewAliasDataHandler(ComponentInstance* ci);
OSErr NewSoundCompression(ComponentInstance* ci);

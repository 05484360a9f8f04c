#include "CompressorModule.h"

#include <string>

namespace {

// The registration texts, composed from the module's name, and the description of its one class that the
// COM layer's module functions take.
class CCompressorRegistration {
 public:
  explicit CCompressorRegistration(const CompressorModuleDescription& module)
      : m_name(module.name),
        m_description(m_name + " Class"),
        m_progId(m_name + "." + m_name + ".1"),
        m_versionIndependentProgId(m_name + "." + m_name),
        m_helpText(m_name + " 1.0 Type Library"),
        m_interfaceName("I" + m_name),
        m_interfaces{com::InterfaceRegistration{.iid = module.dualIid, .name = m_interfaceName.c_str()}},
        m_class{.clsid = module.clsidText,
                .description = m_description.c_str(),
                .progId = m_progId.c_str(),
                .versionIndependentProgId = m_versionIndependentProgId.c_str(),
                .threadingModel = "Both",
                .typeLib = module.libidText,
                .programmable = true},
        m_typeLib{.libid = module.libid,
                  .majorVersion = 1,
                  .minorVersion = 0,
                  .helpText = m_helpText.c_str(),
                  .interfaces = m_interfaces},
        m_served{com::ServedClass{.clsid = module.clsid, .create = module.create, .registration = &m_class}},
        m_module{.classes = m_served, .typeLib = &m_typeLib} {}

  const com::ModuleDescription& Module() const { return m_module; }

 private:
  const std::string m_name;
  const std::string m_description;
  const std::string m_progId;
  const std::string m_versionIndependentProgId;
  const std::string m_helpText;
  const std::string m_interfaceName;
  const com::InterfaceRegistration m_interfaces[1];
  const com::ClassRegistration m_class;
  const com::TypeLibRegistration m_typeLib;
  const com::ServedClass m_served[1];
  const com::ModuleDescription m_module;
};

}  // namespace

HRESULT CompressorModuleGetClassObject(const CompressorModuleDescription& module, REFCLSID rclsid, REFIID riid,
                                       void** ppv) {
  const com::ServedClass served[] = {{.clsid = module.clsid, .create = module.create, .registration = nullptr}};
  return com::ModuleGetClassObject(com::ModuleDescription{.classes = served}, rclsid, riid, ppv);
}

HRESULT CompressorModuleRegister(const CompressorModuleDescription& module) {
  return com::ModuleRegisterServer(CCompressorRegistration(module).Module());
}

HRESULT CompressorModuleUnregister(const CompressorModuleDescription& module) {
  return com::ModuleUnregisterServer(CCompressorRegistration(module).Module());
}

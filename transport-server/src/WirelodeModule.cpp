/*
 * Describes the Wirelode COM local server to the com library: its one Transport class with its
 * registration keys, its ITransport interface and type library, and an AppID script. Registering
 * writes the AppID script before the module's own entries, and unregistering removes it first in
 * the same way.
 */
#include "WirelodeModule.h"

#include "Transport.h"

#include "com/registration.h"

namespace {

constexpr char kAppId[] = "{21134EFE-A385-4da7-A9AE-4184099BF657}";

const com::ClassRegistration kTransportRegistration = {
    .clsid = "{610FEA55-099E-4440-AE21-38552D5CC292}",
    .description = "Transport Class",
    .progId = "Wirelode.Transport.1",
    .versionIndependentProgId = "Wirelode.Transport",
    .typeLib = "{3BC1A3BA-4C94-4ab8-BB53-4D04EF6DC418}",
    .appId = kAppId,
    .programmable = true,
    .localServer = true,
};

const com::InterfaceRegistration kInterfaces[] = {{&IID_ITransport, "ITransport"}};
const com::TypeLibRegistration kTypeLib = {&LIBID_WirelodeLib, 1, 0, "Wirelode 1.0 Type Library", kInterfaces};

// The one served class: its CLSID, the factory that makes a CTransport, and the registration
// above.
const com::ServedClass kClasses[] = {{&CLSID_Transport, com::CreateInstance<CTransport>, &kTransportRegistration}};
const com::ModuleDescription kModule = {kClasses, &kTypeLib};

// The application: its AppID key and the program's name under AppID.
com::CRegistryScript ApplicationScript() {
  com::CRegistryScript script;
  script.Key("AppID", com::CRegistryScript::kNoRemove);
  script.Key(std::string("AppID\\") + kAppId, com::CRegistryScript::kNone, "Wirelode");
  script.Key("AppID\\Wirelode.EXE").Value("AppID", kAppId);
  return script;
}

}  // namespace

std::span<const com::ServedClass> WirelodeClasses() { return kClasses; }

HRESULT RegisterWirelode() {
  // The script's outcome is not checked; only the module registration's HRESULT is returned.
  ApplicationScript().Register();
  return com::ModuleRegisterServer(kModule);
}

HRESULT UnregisterWirelode() {
  ApplicationScript().Unregister();
  return com::ModuleUnregisterServer(kModule);
}

// A local server program serving CTestCounter as CLSID_TestServerCounter, single use, as a COM server
// program does: it registers itself with -RegServer, unregisters with -UnregServer, and otherwise serves until
// its module lets it go.
#include "test_object.h"

#include "com/server.h"

#include <cstdio>

#include <unistd.h>

namespace {

const com::ServedClass kClasses[] = {{&CLSID_TestServerCounter, com::CreateInstance<CTestCounter>, nullptr}};

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  HRESULT result = S_OK;
  {
    com::CServerModule module;
    switch (com::FindServerSwitch(com::CommandLineOf(argc, argv))) {
      case com::ServerSwitch::RegServer:
        result = com::RegisterClassKeys(kTestServerCounterRegistration, com::ModulePath());
        break;
      case com::ServerSwitch::UnregServer:
        result = com::UnregisterClassKeys(kTestServerCounterRegistration);
        break;
      case com::ServerSwitch::Run:
        module.StartMonitor();
        result = module.RegisterClassObjects(kClasses, REGCLS_SINGLEUSE);
        if (SUCCEEDED(result)) module.RunMessageLoop();
        module.RevokeClassObjects();
        module.PauseBeforeExit();
        break;
    }
    module.Term();
  }
  CoUninitialize();
  std::fflush(nullptr);
  _exit(SUCCEEDED(result) ? 0 : 1);
}

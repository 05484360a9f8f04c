// A client in a process of its own: creates one object of CLSID_TestServerCounter (or of the class whose
// CLSID text is its argument) through its local server, prints "server PID", and holds the object until it
// reads "release" (answered "released") or is killed.
#include "test_object.h"

#include "com/localserver.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  CLSID clsid = CLSID_TestServerCounter;
  if (argc > 1 && !com::GuidFromString(argv[1], &clsid)) {
    std::printf("failed: %s is no CLSID\n", argv[1]);
    return 2;
  }
  IDispatch* object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) {
    std::printf("failed 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("server %d\n", static_cast<int>(com::LocalServerProcessId(object)));
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::strncmp(line, "release", 7) == 0 && object) {
      object->Release();
      object = nullptr;
      std::printf("released\n");
      std::fflush(stdout);
    }
  }
  if (object) object->Release();
  CoUninitialize();
  return 0;
}

// The COM runtime: apartments, task memory, activation of in-process classes.
#pragma once

#include "com/unknown.h"

typedef enum tagCOINIT {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

typedef enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef struct _COSERVERINFO COSERVERINFO;

// Per-thread initialisation count: S_OK for the first call on a thread, S_FALSE for later ones,
// RPC_E_CHANGED_MODE when a later call asks for the other concurrency model. There are no apartments here:
// every interface pointer may be called from any thread.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// The task allocator. CoTaskMemAlloc(0) gives a valid block; CoTaskMemRealloc(p, 0) frees p and gives null.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Activation of in-process classes: first the classes built into this process (com::RegisterBuiltinClass),
// then HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose module is loaded with dlopen and asked through
// its DllGetClassObject. A module stays loaded until CoFreeUnusedLibraries finds that its DllCanUnloadNow
// answers S_OK.
//
// Activation of local servers (CLSCTX_LOCAL_SERVER, when no in-process server is registered or the context
// allows none): every CoCreateInstance starts the program named by CLSID\{clsid}\LocalServer32 with the
// switch -Embedding and asks it, over a Unix socket of its own, for one object of the class, as for a class
// object registered for single use. The object is reached through IDispatch alone (riid IID_IUnknown or
// IID_IDispatch): each call carries its arguments, its result and its [out, retval] value, which comes back
// also when the call fails. A server that ends makes later calls fail with
// HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE). There is no running-object lookup: a class registered for
// multiple use is not shared between clients either. CoGetClassObject knows in-process classes only.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
void CoFreeUnusedLibraries();

// A local server's class objects. The program registers them for the client that started it; calls to the
// objects they make run on the registering thread, through its message loop, when that thread is a
// single-threaded apartment, and on the connection's own thread otherwise. A client that goes away while it
// holds objects has its references released (see com::CServerModule for what the server then does).
typedef enum tagREGCLS {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8,
} REGCLS;
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);

// The exports of an in-process server module.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();

namespace com {

// Creates an object of a class; the usual form of IClassFactory::CreateInstance.
using ClassCreator = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// Classes built into the platform layers (the filter mapper, the XML document, ...) answer CoCreateInstance
// before the registry. A later registration of the same CLSID replaces the earlier one.
void RegisterBuiltinClass(REFCLSID clsid, ClassCreator create);
void RevokeBuiltinClass(REFCLSID clsid);

// Registers a built-in class while static objects are constructed. A static library's object file is linked
// only when something in it is referenced, so keep the registrar beside code that its users call, or link the
// library whole (CMake: $<LINK_LIBRARY:WHOLE_ARCHIVE,lib>), or call RegisterBuiltinClass from an init function.
class CBuiltinClassRegistrar {
 public:
  CBuiltinClassRegistrar(REFCLSID clsid, ClassCreator create) { RegisterBuiltinClass(clsid, create); }
};

}  // namespace com

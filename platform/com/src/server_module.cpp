// A local server's module: switches, class objects, the message loop and the monitor that ends the process.
#include "com/server.h"

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace com {
namespace {

std::atomic<CServerModule*> g_current{nullptr};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

DWORD TimeFromEnvironment(const char* name, DWORD fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(value, &end, 10);
  return *end == '\0' && ms <= 0xFFFFFFFEul ? static_cast<DWORD>(ms) : fallback;
}

}  // namespace

std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; i++) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

ServerSwitch FindServerSwitch(std::string_view commandLine) {
  for (size_t at = commandLine.find_first_of("-/"); at != std::string_view::npos;
       at = commandLine.find_first_of("-/", at + 1)) {
    const std::string_view rest = commandLine.substr(at + 1);
    if (EqualsIgnoringCase(rest, "RegServer")) return ServerSwitch::RegServer;
    if (EqualsIgnoringCase(rest, "UnregServer")) return ServerSwitch::UnregServer;
  }
  return ServerSwitch::Run;
}

ServerTimes ServerTimesFromEnvironment() {
  ServerTimes times;
  times.idleMs = TimeFromEnvironment("ZARN_COM_SERVER_IDLE_MS", times.idleMs);
  times.exitPauseMs = TimeFromEnvironment("ZARN_COM_SERVER_EXIT_PAUSE_MS", times.exitPauseMs);
  return times;
}

CServerModule::CServerModule(ServerTimes times) : m_times(times), m_mainThreadId(GetCurrentThreadId()) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the main thread's queue, for WM_QUIT
  g_current.store(this);
  SetModuleReleasedHandler(&CServerModule::OnReleased);
  SetClientGoneHandler(&CServerModule::OnClientGone);
}

CServerModule::~CServerModule() {
  Term();
  SetClientGoneHandler(nullptr);
  SetModuleReleasedHandler(nullptr);
  g_current.store(nullptr);
  if (m_shutdownEvent) CloseHandle(m_shutdownEvent);
}

CServerModule* CServerModule::Current() { return g_current.load(); }

bool CServerModule::StartMonitor() {
  if (m_monitorThread) return true;
  if (!m_shutdownEvent) m_shutdownEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!m_shutdownEvent) return false;
  InterlockedExchange(&m_stopMonitor, 0);
  m_monitorThread = CreateThread(
      nullptr, 0,
      [](LPVOID self) -> DWORD {
        static_cast<CServerModule*>(self)->Monitor();
        return 0;
      },
      this, 0, nullptr);
  return m_monitorThread != nullptr;
}

HRESULT CServerModule::RegisterClassObjects(std::span<const ServedClass> classes, DWORD flags) {
  for (const ServedClass& c : classes) {
    IClassFactory* factory = nullptr;
    HRESULT hr = CClassFactory::Create(c.create, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    DWORD cookie = 0;
    hr = CoRegisterClassObject(*c.clsid, factory, CLSCTX_LOCAL_SERVER, flags, &cookie);
    factory->Release();
    if (FAILED(hr)) return hr;
    m_cookies.push_back(cookie);
  }
  return S_OK;
}

void CServerModule::RevokeClassObjects() {
  for (DWORD cookie : m_cookies) CoRevokeClassObject(cookie);
  m_cookies.clear();
}

void CServerModule::RunMessageLoop() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void CServerModule::PauseBeforeExit() {
  if (!InterlockedCompareExchange(&m_clientLost, 0, 0)) Sleep(m_times.exitPauseMs);
}

void CServerModule::Term() {
  if (m_monitorThread) {
    InterlockedExchange(&m_stopMonitor, 1);
    SetEvent(m_shutdownEvent);
    WaitForSingleObject(m_monitorThread, INFINITE);
    CloseHandle(m_monitorThread);
    m_monitorThread = nullptr;
  }
  DisconnectClient();
}

void CServerModule::ForceShutdown() {
  ModuleResetLockCount();
  if (m_shutdownEvent) SetEvent(m_shutdownEvent);
}

LONG CServerModule::LockCount() const { return ModuleLockCount(); }

void CServerModule::OnReleased() {
  CServerModule* self = g_current.load();
  if (!self) return;
  InterlockedExchange(&self->m_activity, 1);
  if (self->m_shutdownEvent) SetEvent(self->m_shutdownEvent);
}

void CServerModule::OnClientGone(ClientGone how) {
  CServerModule* self = g_current.load();
  if (!self) return;
  if (how == ClientGone::HoldingObjects) {
    InterlockedExchange(&self->m_clientLost, 1);
    PostThreadMessageA(self->m_mainThreadId, WM_QUIT, 0, 0);
  } else if (how == ClientGone::NeverServed && self->m_shutdownEvent) {
    // No release will ever start the idle time: it runs from here. After a release it runs already.
    SetEvent(self->m_shutdownEvent);
  }
}

void CServerModule::Monitor() {
  for (;;) {
    WaitForSingleObject(m_shutdownEvent, INFINITE);
    if (InterlockedCompareExchange(&m_stopMonitor, 0, 0)) return;
    DWORD wait;
    do {
      InterlockedExchange(&m_activity, 0);
      wait = WaitForSingleObject(m_shutdownEvent, m_times.idleMs);
      if (InterlockedCompareExchange(&m_stopMonitor, 0, 0)) return;
    } while (wait == WAIT_OBJECT_0);
    if (!InterlockedCompareExchange(&m_activity, 0, 0) && ModuleLockCount() == 0) {
      PostThreadMessageA(m_mainThreadId, WM_QUIT, 0, 0);
      return;
    }
  }
}

void ServerForceShutdown() {
  if (CServerModule* module = CServerModule::Current())
    module->ForceShutdown();
  else
    ModuleResetLockCount();
}

}  // namespace com

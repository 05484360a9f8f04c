// What a COM local server program does around its objects: the switches it is started with, its class
// objects, the message loop that runs the calls, and the module whose lock count ends the process once
// nothing holds it any more.
//
//   int main(int argc, char** argv) {
//     CoInitialize(nullptr);
//     com::CServerModule module;
//     switch (com::FindServerSwitch(com::CommandLineOf(argc, argv))) { ... RegServer, UnregServer ... }
//     module.StartMonitor();
//     module.RegisterClassObjects(kClasses, REGCLS_SINGLEUSE);
//     module.RunMessageLoop();
//     module.RevokeClassObjects();
//     module.PauseBeforeExit();
//     module.Term();
//   }
#pragma once

#include "com/module.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace com {

// The arguments after the program's name, joined by blanks: the program's command line.
std::string CommandLineOf(int argc, char** argv);

// Each "-" or "/" starts a switch, and the rest of the command line after it, compared without regard to
// case, must equal the switch's name; a switch that does not is passed over and the search goes on behind it.
// So "-Embedding", which the runtime adds, runs the server, and so does "/RegServer x".
enum class ServerSwitch { Run, RegServer, UnregServer };
ServerSwitch FindServerSwitch(std::string_view commandLine);

// How the client that started the server went: holding objects (released now), after releasing every object
// it had, or without having been served any.
enum class ClientGone { HoldingObjects, AfterRelease, NeverServed };

struct ServerTimes {
  DWORD idleMs = 5000;        // quiet after the last release (or forced shutdown) before the server ends
  DWORD exitPauseMs = 1000;   // after the class objects are revoked, before the process ends
};
// The defaults, or what ZARN_COM_SERVER_IDLE_MS and ZARN_COM_SERVER_EXIT_PAUSE_MS say: tests shorten them so,
// and a client's environment reaches the servers it starts.
ServerTimes ServerTimesFromEnvironment();

// The module of a local server, one per process, made on the thread that runs the message loop. Its lock
// count is the count that the process's objects and LockServer calls raise and lower (ModuleLock). When an
// unlock brings it to 0 the module sets its activity flag and wakes its monitor; the monitor ends the message
// loop once the shutdown signal has stayed away for the idle time and the count is still 0. A client that goes
// away while it holds objects ends the loop at once: its objects are released and nobody else can reach the
// process.
class CServerModule {
 public:
  explicit CServerModule(ServerTimes times = ServerTimesFromEnvironment());
  ~CServerModule();
  CServerModule(const CServerModule&) = delete;
  CServerModule& operator=(const CServerModule&) = delete;

  // The module of this process, or null.
  static CServerModule* Current();

  // Creates the shutdown signal and starts the monitor; false when the signal cannot be made, and the server
  // then runs without a monitor.
  bool StartMonitor();
  // Registers a class object for each class, for use by the client that started the program.
  HRESULT RegisterClassObjects(std::span<const ServedClass> classes, DWORD flags);
  void RevokeClassObjects();
  // Gets and dispatches the thread's messages until WM_QUIT.
  void RunMessageLoop();
  // The pause before the process ends; none when the client went away.
  void PauseBeforeExit();
  // Stops the monitor and drops the client's connection.
  void Term();

  // Sets the lock count to 0 and wakes the monitor without setting the activity flag.
  void ForceShutdown();
  LONG LockCount() const;

 private:
  static void OnReleased();
  static void OnClientGone(ClientGone how);
  void Monitor();

  const ServerTimes m_times;
  const DWORD m_mainThreadId;
  HANDLE m_shutdownEvent = nullptr;
  HANDLE m_monitorThread = nullptr;
  LONG volatile m_activity = 0;
  LONG volatile m_stopMonitor = 0;
  LONG volatile m_clientLost = 0;
  std::vector<DWORD> m_cookies;
};

// The forced shutdown of the process's server module; without one, the lock count alone is set to 0.
void ServerForceShutdown();

// Inside the layer: the module learns that the client went away; Term drops the connection.
void SetClientGoneHandler(void (*handler)(ClientGone how));
void DisconnectClient();

}  // namespace com

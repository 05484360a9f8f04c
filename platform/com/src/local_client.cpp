// The client side of local servers: starting the server program, asking it for the object, and the IDispatch
// proxy whose calls travel over the connection.
#include "local_server_internal.h"
#include <win32/immortal.h>
#include "wire.h"

#include "com/dispatch.h"
#include "com/localserver.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace com {
namespace {

HRESULT ServerGone() { return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE); }

// Server programs this process started, reaped once they have ended so that none stays a zombie for long.
struct CStartedServers {
  std::mutex lock;
  std::vector<pid_t> pids;
};

CStartedServers& StartedServers() {
  // Reaped from threads that may outlive statics.
  static CStartedServers* servers = win32::Immortal(new CStartedServers);
  return *servers;
}

void ReapEndedServers() {
  CStartedServers& s = StartedServers();
  std::lock_guard<std::mutex> guard(s.lock);
  std::erase_if(s.pids, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// One started server: its process and the connection to it. Calls are one request and one reply at a time.
class CServerConnection {
 public:
  CServerConnection(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
  ~CServerConnection() {
    close(m_fd);
    ReapEndedServers();
  }
  CServerConnection(const CServerConnection&) = delete;
  CServerConnection& operator=(const CServerConnection&) = delete;

  pid_t Pid() const { return m_pid; }

  // Sends the request and decodes its reply; the server's own HRESULT is in the reply.
  HRESULT Call(const wire::CRequest& request, wire::CReply* pReply, int timeoutMs = -1) {
    std::vector<uint8_t> bytes;
    HRESULT hr = wire::EncodeRequest(request, &bytes);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(m_callLock);
    if (m_broken) return ServerGone();
    if (!wire::SendMessage(m_fd, bytes) || !WaitForReply(timeoutMs) || !wire::ReceiveMessage(m_fd, &bytes) ||
        !wire::DecodeReply(request.kind, bytes, pReply)) {
      // After a lost or garbled reply the two ends no longer agree on what comes next.
      m_broken = true;
      return ServerGone();
    }
    return S_OK;
  }

 private:
  bool WaitForReply(int timeoutMs) {
    if (timeoutMs < 0) return true;
    pollfd p{m_fd, POLLIN, 0};
    for (;;) {
      const int n = poll(&p, 1, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  const int m_fd;
  const pid_t m_pid;
  std::mutex m_callLock;
  bool m_broken = false;
};

class CRemoteDispatch final : public IDispatch {
 public:
  CRemoteDispatch(std::shared_ptr<CServerConnection> connection, uint32_t object)
      : m_connection(std::move(connection)), m_object(object) {}

  pid_t ServerPid() const { return m_connection->Pid(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      AddRef();
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) {
      wire::CRequest request;
      request.kind = wire::Kind::Release;
      request.object = m_object;
      wire::CReply reply;
      m_connection->Call(request, &reply);   // a server that has gone has nothing left to release
      delete this;
    }
    return static_cast<ULONG>(refs);
  }

  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return DispatchTypeInfoCount(pctinfo); }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override { return DispatchTypeInfo(ppTInfo); }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
    wire::CRequest request;
    request.kind = wire::Kind::GetIDsOfNames;
    request.object = m_object;
    request.iid = riid;
    request.lcid = lcid;
    for (UINT i = 0; i < cNames; i++) request.names.emplace_back(rgszNames[i] ? rgszNames[i] : u"");
    wire::CReply reply;
    HRESULT hr = m_connection->Call(request, &reply);
    if (FAILED(hr)) return hr;
    for (UINT i = 0; i < cNames; i++) rgDispId[i] = i < reply.dispids.size() ? reply.dispids[i] : DISPID_UNKNOWN;
    return reply.hr;
  }
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!pDispParams) return E_INVALIDARG;
    const DISPPARAMS& params = *pDispParams;
    if ((params.cArgs > 0 && !params.rgvarg) || (params.cNamedArgs > 0 && !params.rgdispidNamedArgs) ||
        params.cNamedArgs > params.cArgs)
      return E_INVALIDARG;
    wire::CRequest request;
    request.kind = wire::Kind::Invoke;
    request.object = m_object;
    request.dispid = dispIdMember;
    request.iid = riid;
    request.lcid = lcid;
    request.flags = wFlags;
    request.args.resize(params.cArgs);
    for (UINT i = 0; i < params.cArgs; i++) request.args[i].value = params.rgvarg[i];   // borrowed, see below
    request.named.assign(params.rgdispidNamedArgs, params.rgdispidNamedArgs + params.cNamedArgs);
    request.wantResult = pVarResult != nullptr;
    request.wantExcepInfo = pExcepInfo != nullptr;
    wire::CReply reply;
    HRESULT hr = m_connection->Call(request, &reply);
    // The arguments stay the caller's.
    for (wire::COwnedVariant& arg : request.args) VariantInit(&arg.value);
    if (FAILED(hr)) return hr;
    // A member without a value (a property put) leaves the caller's variant as it was, as in process.
    if (pVarResult && reply.result.value.vt != VT_EMPTY) {
      *pVarResult = reply.result.value;
      VariantInit(&reply.result.value);
    }
    if (pExcepInfo && reply.hasExcepInfo) {
      *pExcepInfo = reply.excepInfo;
      reply.excepInfo = EXCEPINFO{};
    }
    if (puArgErr) *puArgErr = reply.argErr;
    return reply.hr;
  }

 private:
  ~CRemoteDispatch() = default;

  std::shared_ptr<CServerConnection> m_connection;
  const uint32_t m_object;
  LONG volatile m_refs = 1;
};

// The environment of the server: the caller's, with the connection's descriptor named.
std::vector<std::string> ServerEnvironment() {
  std::vector<std::string> env;
  const std::string name = std::string(kServerFdVariable) + "=";
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, name.c_str(), name.size()) != 0) env.emplace_back(*e);
  env.push_back(name + std::to_string(kServerFd));
  return env;
}

HRESULT StartServer(const std::string& program, int serverEnd, pid_t* pPid) {
  std::vector<std::string> args = {program, "-Embedding"};
  std::vector<std::string> env = ServerEnvironment();
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, serverEnd, kServerFd);
  // A server has no console, as on Windows, and so keeps no pipe of its client's open; its debugger output
  // reaches the client's standard error only when ZARN_DEBUG asks for it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!std::getenv("ZARN_DEBUG")) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(pPid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    std::lock_guard<std::mutex> guard(StartedServers().lock);
    StartedServers().pids.push_back(*pPid);
    return S_OK;
  }
  OutputDebugStringA(("CoCreateInstance : cannot start " + program + " : " + std::strerror(rc) + "\n").c_str());
  return rc == ENOENT ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace

HRESULT ActivateLocalServer(const std::string& program, REFCLSID rclsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
  ReapEndedServers();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return E_OUTOFMEMORY;
  pid_t pid = 0;
  HRESULT hr = StartServer(program, ends[1], &pid);
  close(ends[1]);
  if (FAILED(hr)) {
    close(ends[0]);
    return hr;
  }
  auto connection = std::make_shared<CServerConnection>(ends[0], pid);
  wire::CRequest request;
  request.kind = wire::Kind::Activate;
  request.clsid = rclsid;
  request.iid = riid;
  wire::CReply reply;
  hr = connection->Call(request, &reply, static_cast<int>(kServerStartTimeoutMs));
  // A program that ends or says nothing without serving the class did not start as a server.
  if (FAILED(hr)) return CO_E_SERVER_EXEC_FAILURE;
  if (FAILED(reply.hr)) return reply.hr;
  *ppv = static_cast<IDispatch*>(new CRemoteDispatch(std::move(connection), reply.object));
  return S_OK;
}

pid_t LocalServerProcessId(IUnknown* object) {
  auto* remote = dynamic_cast<CRemoteDispatch*>(object);
  return remote ? remote->ServerPid() : 0;
}

}  // namespace com

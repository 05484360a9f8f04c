// `zarn register` run as a program against a registry file of the test's own.
#include "registry_fixture.h"
#include "test_object.h"
#include "testsupport/ZarnProgram.h"

#include <dlfcn.h>
#include <link.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// The registry keys of the in-process counter class and of the local server's class; their GUIDs
// differ only in the last digit.
const std::string kClassKey = "CLSID\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F10}";
const std::string kServerClassKey = "CLSID\\{5D3A1E26-8C41-4F0B-9A57-2B6E0C7D9F15}";

using zarn::test::CommandRun;

// The arguments are appended unquoted after a single space and run as one command line.
CommandRun RunProgram(const std::string& program, const std::string& args) {
  return zarn::test::RunCommand(program + " " + args);
}

bool Loaded(const std::string& module) {
  // RTLD_NOLOAD returns a handle only for a module that is already loaded and loads nothing; the
  // dlclose balances the reference that the handle took.
  void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Value, KeyExists and m_dir come from CTestRegistry, so every test here works on the test's own
// registry file.
class Register : public CTestRegistry {};

TEST_F(Register, RegistersCreatesCountsAndUnregistersAModule) {
  // Resolved, because both the InprocServer32 value and the output line are compared with this
  // exact path.
  const std::string module = fs::canonical(ZARN_TEST_MODULE).string();
  CommandRun reg = RunProgram(ZARN_PROGRAM, "register " + module);
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  EXPECT_EQ(reg.output, "DllRegisterServer in " + module + " succeeded.\n");
  EXPECT_EQ(Value(kClassKey + "\\InprocServer32"), module);
  EXPECT_EQ(Value("ZarnTest.Counter.1\\CLSID"), "{5D3A1E26-8C41-4f0b-9A57-2B6E0C7D9F10}");

  ITestCounter* counter = nullptr;
  // The instance is found through the InprocServer32 entry that the register run has just written.
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  dispatch->Release();
  LONG total = 0;
  EXPECT_EQ(counter->Increment(3, &total), S_OK);
  EXPECT_EQ(total, 3);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded(module));   // DllCanUnloadNow says S_FALSE while the object lives
  counter->Release();
  // With the last reference released, the module can be unloaded, so this call drops it.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(module));

  CommandRun unreg = RunProgram(ZARN_PROGRAM, "register --unregister " + module);
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  EXPECT_EQ(unreg.output, "DllUnregisterServer in " + module + " succeeded.\n");
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists("ZarnTest.Counter.1"));
  EXPECT_FALSE(KeyExists("ZarnTest.Counter"));
  // Unregistering removes only the module's own keys; the shared CLSID root stays.
  EXPECT_TRUE(KeyExists("CLSID"));
}

TEST_F(Register, WithoutModulesTakesEveryModuleOfTheLibFolder) {
  // A copy of the program in a build tree of its own: bin/zarn beside lib/.
  fs::create_directories(m_dir / "bin");
  fs::create_directories(m_dir / "lib");
  fs::copy_file(ZARN_PROGRAM, m_dir / "bin" / "zarn");
  fs::copy_file(ZARN_TEST_MODULE, m_dir / "lib" / "libcounter.so");
  // A local server program of the build, in bin/ under its name: it registers itself with its switch.
  fs::copy_file(ZARN_TEST_SERVER, m_dir / "bin" / "wirelode");
  // A file named like a module that cannot be loaded, so the run reports it and goes on with the
  // others.
  std::ofstream(m_dir / "lib" / "libbroken.so") << "not a module";
  // Not named as a shared library: the output must not mention it at all.
  std::ofstream(m_dir / "lib" / "notes.txt") << "not a module either, and not looked at";
  // A real shared library that is not a COM module.
  void* libm = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(libm, nullptr);
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(libm, RTLD_DI_LINKMAP, &map), 0);
  fs::copy_file(map->l_name, m_dir / "lib" / "libplain.so");
  dlclose(libm);

  // The output and the registry values are compared with the resolved lib path.
  const std::string lib = fs::canonical(m_dir / "lib").string();
  CommandRun run = RunProgram((m_dir / "bin" / "zarn").string(), "register");
  EXPECT_EQ(run.exitCode, 1) << run.output;   // the broken module fails; the others go on
  EXPECT_NE(run.output.find("cannot load " + lib + "/libbroken.so"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("DllRegisterServer in " + lib + "/libcounter.so succeeded.\n"), std::string::npos);
  EXPECT_NE(run.output.find(lib + "/libplain.so skipped: it exports no DllRegisterServer\n"), std::string::npos);
  EXPECT_EQ(run.output.find("notes.txt"), std::string::npos);
  EXPECT_EQ(Value(kClassKey + "\\InprocServer32"), lib + "/libcounter.so");
  const std::string server = fs::canonical(m_dir / "bin" / "wirelode").string();
  // The server in bin/ is registered by running it with -RegServer, and its LocalServer32 value is
  // its resolved path.
  EXPECT_NE(run.output.find(server + " -RegServer succeeded.\n"), std::string::npos) << run.output;
  EXPECT_EQ(Value(kServerClassKey + "\\LocalServer32"), server);

  // Named, a program unregisters itself the same way.
  run = RunProgram((m_dir / "bin" / "zarn").string(), "register --unregister " + server);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, server + " -UnregServer succeeded.\n");
  EXPECT_FALSE(KeyExists(kServerClassKey));
}

TEST_F(Register, RefusesWhatItCannotDo) {
  struct {
    std::string args;
    int exitCode;
    std::string says;
  } cases[] = {
      {"register --bogus", 2, "unknown option --bogus"},
      {"register " + (m_dir / "absent.so").string(), 1, "no such module"},
      {"register libm.so.6", 1, "no such module"},   // a name on the command line is a path, not a search
      {"frobnicate", 2, "unknown command 'frobnicate'"},
  };
  // Each case is checked by exit code and by a substring of the output, so other text around the
  // message does not matter.
  for (const auto& c : cases) {
    CommandRun run = RunProgram(ZARN_PROGRAM, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
  }
  // Help exits 0 and shows the register syntax, including the optional module list.
  CommandRun help = RunProgram(ZARN_PROGRAM, "help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("register [--unregister] [MODULE...]"), std::string::npos) << help.output;
}

}  // namespace

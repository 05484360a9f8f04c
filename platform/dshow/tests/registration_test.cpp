/*
 * Loads the test filter module once with dlopen, calls its exported registration and class-object
 * entry points, and checks the results through the registry API, the category enumeration and
 * CoCreateInstance. Each fixture test sets ZARN_REGISTRY to a file named by the process id and the
 * test's name. That file is removed before the test, and again with its ".lock" sibling
 * afterwards. The FilterData test needs neither the module nor that file and checks the
 * filter-data encoder and decoder on their own.
 */
#include <streams.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "test_filter_module.h"

#ifndef ZARN_TEST_FILTER_MODULE
#error ZARN_TEST_FILTER_MODULE names the test filter module
#endif

namespace {

// The test filter module, loaded once, and its exports.
struct Module {
  // RTLD_NOW resolves every symbol while loading. If dlopen fails, the handle and all four entry
  // points stay null, and the fixture's SetUp stops each test that would use them.
  Module() {
    handle = dlopen(ZARN_TEST_FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
    canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  }
  void* handle = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
};

// A function-local static: the module is opened on the first call and stays open for the rest of
// the process, so all tests share one loaded copy.
const Module& TheModule() {
  static const Module module;
  return module;
}

HRESULT RegisterModule() { return TheModule().registerServer(); }
HRESULT UnregisterModule() { return TheModule().unregisterServer(); }

HRESULT CreateMapper(IFilterMapper2** mapper) {
  RegisterMediaClasses();
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper));
}

namespace fs = std::filesystem;

class Registration : public ::testing::Test {
 protected:
  // For process 4242 this builds, for example,
  // <temp>/zarn-dshow-reg-4242-MapperRefusesWhatItCannotKeep.reg. It removes any file left under
  // that name and exports the path with overwrite set, so an earlier value of the variable is
  // replaced.
  void SetUp() override {
    ASSERT_NE(TheModule().handle, nullptr) << dlerror();
    file_ = fs::temp_directory_path() / ("zarn-dshow-reg-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg");
    fs::remove(file_);
    setenv("ZARN_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_REGISTRY");
    fs::remove(file_);
    // The += appends to the file name itself, giving "...reg.lock", and works on a copy so file_
    // is unchanged. Removing a file that is not there only returns false.
    fs::remove(fs::path(file_) += ".lock");
  }
  static bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Returns "<no key>" or "<no value>" instead of failing, so a failed comparison shows which part
  // was missing. A null name reads the key's default value. Only 2046 of the buffer's 2048 bytes
  // are offered, so the last unit stays zero and the text is always terminated.
  static std::u16string StringValue(const std::string& path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    char16_t text[1024] = {};
    DWORD size = sizeof text - sizeof(char16_t), type = 0;
    LSTATUS err = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? std::u16string(text) : u"<no value>";
  }
  fs::path file_;
};

const std::string kClassKey = "CLSID\\" + com::GuidToString(CLSID_TestFilter);
const std::string kCategoryKey =
    "CLSID\\" + com::GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" + com::GuidToString(CLSID_ProductCategory);

// The product category's entry carries the name and merit given to RegisterFilter and no pins,
// because that REGFILTER2 lists none. The DirectShow category's entry carries kSetup's full name
// and its two pins.
TEST_F(Registration, ModuleRegistersItsServerAndItsFilterInBothCategories) {
  ASSERT_EQ(RegisterModule(), S_OK);

  EXPECT_EQ(StringValue(kClassKey, nullptr), u"Zarn: Testfilter");
  EXPECT_EQ(StringValue(kClassKey + "\\InprocServer32", u"ThreadingModel"), u"Both");
  // The expected path is the canonical form of ZARN_TEST_FILTER_MODULE: absolute, with symlinks
  // resolved.
  EXPECT_EQ(StringValue(kClassKey + "\\InprocServer32", nullptr),
            win32::Utf8ToWide(fs::canonical(ZARN_TEST_FILTER_MODULE).string()));

  EXPECT_EQ(StringValue(kCategoryKey, u"FriendlyName"), u"Zarn Server");
  std::vector<RegisteredFilter> filters;
  ASSERT_EQ(EnumCategoryFilters(CLSID_ProductCategory, &filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Testfilter");
  EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, CLSID_TestFilter));
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  EXPECT_TRUE(filters[0].pins.empty());

  // The DirectShow category holds the setup data: two pins and their types.
  ASSERT_EQ(EnumCategoryFilters(CLSID_LegacyAmFilterCategory, &filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Zarn: Testfilter");
  EXPECT_EQ(filters[0].instance, win32::Utf8ToWide(com::GuidToString(CLSID_TestFilter)));
  ASSERT_EQ(filters[0].pins.size(), 2u);
  EXPECT_EQ(filters[0].pins[0].dwFlags, 0u);
  EXPECT_EQ(filters[0].pins[1].dwFlags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
  ASSERT_EQ(filters[0].pins[1].types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(filters[0].pins[1].types[0].minor, MEDIASUBTYPE_RGB24));
  EXPECT_TRUE(IsEqualGUID(filters[0].pins[0].types[0].minor, GUID_NULL));
}

// A second registration must replace the first in both categories rather than add a second entry.
TEST_F(Registration, RegisteringTwiceLeavesOneEntryAndUnregisteringRemovesIt) {
  ASSERT_EQ(RegisterModule(), S_OK);
  ASSERT_EQ(RegisterModule(), S_OK);
  std::vector<RegisteredFilter> filters;
  ASSERT_EQ(EnumCategoryFilters(CLSID_ProductCategory, &filters), S_OK);
  EXPECT_EQ(filters.size(), 1u);
  ASSERT_EQ(EnumCategoryFilters(CLSID_LegacyAmFilterCategory, &filters), S_OK);
  EXPECT_EQ(filters.size(), 1u);

  ASSERT_EQ(UnregisterModule(), S_OK);
  ASSERT_EQ(EnumCategoryFilters(CLSID_ProductCategory, &filters), S_OK);
  EXPECT_TRUE(filters.empty());
  ASSERT_EQ(EnumCategoryFilters(CLSID_LegacyAmFilterCategory, &filters), S_OK);
  EXPECT_TRUE(filters.empty());
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_TRUE(KeyExists(kCategoryKey));   // the category stays

  // The base registration is idempotent; the category entry is gone, and removing it again says so.
  EXPECT_EQ(UnregisterModule(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Each call is refused before anything is written. An out moniker gives E_NOTIMPL. An instance
// name with a backslash, or version 3, gives E_INVALIDARG. A pin count without pins, or a null
// name, gives E_POINTER. The empty category at the end shows that no refused call left an entry
// behind.
TEST_F(Registration, MapperRefusesWhatItCannotKeep) {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CreateMapper(&mapper), S_OK);
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  IMoniker* moniker = nullptr;
  EXPECT_EQ(mapper->RegisterFilter(CLSID_TestFilter, u"x", &moniker, &CLSID_ProductCategory, nullptr, &rf2), E_NOTIMPL);
  EXPECT_EQ(mapper->RegisterFilter(CLSID_TestFilter, u"x", nullptr, &CLSID_ProductCategory, u"a\\b", &rf2),
            E_INVALIDARG);
  rf2.dwVersion = 3;
  EXPECT_EQ(mapper->RegisterFilter(CLSID_TestFilter, u"x", nullptr, &CLSID_ProductCategory, nullptr, &rf2),
            E_INVALIDARG);
  rf2.dwVersion = 1;
  rf2.cPins = 2;   // and no pins
  EXPECT_EQ(mapper->RegisterFilter(CLSID_TestFilter, u"x", nullptr, &CLSID_ProductCategory, nullptr, &rf2), E_POINTER);
  EXPECT_EQ(mapper->RegisterFilter(CLSID_TestFilter, nullptr, nullptr, nullptr, nullptr, &rf2), E_POINTER);
  std::vector<RegisteredFilter> filters;
  ASSERT_EQ(EnumCategoryFilters(CLSID_ProductCategory, &filters), S_OK);
  EXPECT_TRUE(filters.empty());
  mapper->Release();
}

TEST(FilterData, RoundTripsAndRefusesDamagedRecords) {
  const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Video, nullptr}};
  // In REGFILTERPINS2 field order: an output pin with one instance, two types (the second with no
  // subtype), no mediums and a video pin category.
  const REGFILTERPINS2 pins[] = {{REG_PINFLAG_B_OUTPUT, 1, 2, types, 0, nullptr, &MEDIATYPE_Video}};
  REGFILTER2 rf2{};
  rf2.dwVersion = 2;
  rf2.dwMerit = 0x123456;
  rf2.cPins2 = 1;
  rf2.rgPins2 = pins;
  std::vector<BYTE> data;
  ASSERT_EQ(EncodeFilterData(rf2, &data), S_OK);
  DWORD merit = 0;
  std::vector<RegisteredPin> decoded;
  ASSERT_EQ(DecodeFilterData(data.data(), data.size(), &merit, &decoded), S_OK);
  EXPECT_EQ(merit, 0x123456u);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].cInstances, 1u);
  EXPECT_TRUE(IsEqualGUID(decoded[0].category, MEDIATYPE_Video));
  ASSERT_EQ(decoded[0].types.size(), 2u);
  EXPECT_TRUE(IsEqualGUID(decoded[0].types[0].minor, MEDIASUBTYPE_PCM));

  // Every truncation, a trailing byte and counts beyond the data are refused without reading past it.
  for (size_t n = 0; n < data.size(); ++n) {
    // n runs from 0 to one byte short of the whole, so the empty record and every proper prefix
    // are each decoded, and each must fail.
    std::vector<BYTE> cut(data.begin(), data.begin() + n);
    EXPECT_EQ(DecodeFilterData(cut.data(), cut.size(), &merit, &decoded), E_INVALIDARG) << n;
  }
  // One extra zero byte is refused, so the decoder must use exactly the bytes it is given.
  std::vector<BYTE> longer = data;
  longer.push_back(0);
  EXPECT_EQ(DecodeFilterData(longer.data(), longer.size(), &merit, &decoded), E_INVALIDARG);
  std::vector<BYTE> manyPins = data;
  manyPins[8] = 0xFF;
  manyPins[11] = 0x7F;
  EXPECT_EQ(DecodeFilterData(manyPins.data(), manyPins.size(), &merit, &decoded), E_INVALIDARG);
  std::vector<BYTE> manyTypes = data;
  manyTypes[12 + 24 + 3] = 0x40;
  EXPECT_EQ(DecodeFilterData(manyTypes.data(), manyTypes.size(), &merit, &decoded), E_INVALIDARG);
}

// Before any registration, DllGetClassObject already serves its one class. It refuses an unknown
// class and any interface other than IClassFactory. A live factory, or a LockServer(TRUE) lock,
// keeps DllCanUnloadNow at S_FALSE; it gives S_OK only once the lock is undone and the factory
// released.
TEST_F(Registration, ModuleServesItsClassOnceRegistered) {
  const Module& module = TheModule();
  IClassFactory* factory = nullptr;
  EXPECT_EQ(module.getClassObject(CLSID_ProductCategory, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(module.getClassObject(CLSID_TestFilter, IID_IPin, reinterpret_cast<void**>(&factory)), E_NOINTERFACE);
  ASSERT_EQ(module.getClassObject(CLSID_TestFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  IUnknown* object = nullptr;
  // Asked for IPin, the object answers E_NOINTERFACE with or without an outer object, and object
  // must stay null.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IPin, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPin, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  ASSERT_EQ(module.getClassObject(CLSID_TestFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  // Registered, the class is found through the registry and created from the module.
  EXPECT_EQ(CoCreateInstance(CLSID_TestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(RegisterModule(), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_TestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(module.canUnloadNow(), S_OK);
  ASSERT_EQ(UnregisterModule(), S_OK);
}

}  // namespace

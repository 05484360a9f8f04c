// What the filter's tests share: a registry file of their own, captured debugger output, and DNxHD input types.
#pragma once

#include "Korbunpack.h"

#include "testsupport/TestRegistryFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

class CKorbunpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Registry = zarn::test::UseTestRegistryFile("zarn-korbunpack");
    win32::SetDebugOutputSink([this](const std::string& line) { m_Debug.push_back(line); });
  }
  void TearDown() override {
    win32::SetDebugOutputSink({});
    zarn::test::DropTestRegistryFile(m_Registry);
  }

  static void SetSetting(const char* name, DWORD value) { zarn::test::SetZarnSetting(name, value); }

  // A new filter with one reference, or null.
  static CKorbunpack* CreateFilter() {
    HRESULT hr = S_OK;
    auto* filter = new CKorbunpack(nullptr, &hr);
    if (FAILED(hr)) {
      delete filter;
      return nullptr;
    }
    filter->NonDelegatingAddRef();
    return filter;
  }

  bool Logged(const std::string& line) const {
    for (const std::string& l : m_Debug)
      if (l == line) return true;
    return false;
  }

  std::filesystem::path m_Registry;
  std::vector<std::string> m_Debug;
};

// A DNxHD input type as Kemusource announces it: the compression ID in biCompression.
inline CMediaType DNxHDType(DWORD compressionId, REFERENCE_TIME avgTimePerFrame = 333667, LONG width = 1920,
                            LONG height = 1080) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_DNxHD);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.dwBitRate = 145000000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biCompression = compressionId;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return mt;
}

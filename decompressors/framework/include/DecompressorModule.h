// The registration data every decompressor module shares: one factory template named "Zarn: " and the short
// name, with a setup description of two video pins, registered by the filter registration functions.
#pragma once

#include "DecompressorFilter.h"
#include "FilterRegistration.h"

extern const AMOVIESETUP_PIN g_DecompressorSetupPins[2];
constexpr DWORD kDecompressorMerit = 0x600000;

// Defines the module's template table and its registration exports; templateName is "Zarn: " + shortName.
#define ZARN_DECOMPRESSOR_MODULE(clsid, templateName, shortName)                                            \
  namespace {                                                                                               \
  const AMOVIESETUP_FILTER kDecompressorSetup = {&(clsid), templateName, kDecompressorMerit, 2,             \
                                                 g_DecompressorSetupPins};                                  \
  const FilterRegistrationData kDecompressorRegistration = {&(clsid), shortName};                          \
  }                                                                                                         \
  CFactoryTemplate g_Templates[] = {                                                                        \
      {templateName, &(clsid), DecompressorFilter::CreateInstance, nullptr, &kDecompressorSetup}};         \
  int g_cTemplates = 1;                                                                                     \
  ZARN_FILTER_REGISTRATION_EXPORTS(kDecompressorRegistration)

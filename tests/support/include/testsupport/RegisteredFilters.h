// The filters the registry lists in a category, for the tests that link the filter registration library.
#pragma once

#include <FilterRegistration.h>

#include <gtest/gtest.h>

#include <vector>

namespace zarn::test {

inline std::vector<RegisteredFilter> CategoryFilters(REFCLSID category) {
  std::vector<RegisteredFilter> filters;
  EXPECT_EQ(EnumCategoryFilters(category, &filters), S_OK);
  return filters;
}

}  // namespace zarn::test

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

TEST(VirtualMemory, BlocksAreZeroedWritableAndReleasedWhole) {
  for (SIZE_T size : {SIZE_T{1}, SIZE_T{4096}, SIZE_T{6220801}}) {
    SCOPED_TRACE(size);
    auto* p = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    EXPECT_TRUE(std::all_of(p, p + size, [](BYTE b) { return b == 0; }));
    std::fill(p, p + size, BYTE{0x5A});
    EXPECT_EQ(p[size - 1], 0x5A);
    EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE));   // a release takes the whole block, size 0
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));   // already gone
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  }
}

TEST(VirtualMemory, RefusesWhatItDoesNotDo) {
  BYTE local = 0;
  EXPECT_EQ(VirtualAlloc(&local, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST(VirtualMemory, OwnedBytesAreReleasedWithTheirOwner) {
  BYTE* raw = nullptr;
  {
    win32::VirtualBytes bytes = win32::AllocateVirtualBytes(8 << 20);
    ASSERT_TRUE(bytes);
    raw = bytes.get();
    raw[0] = 1;
  }
  EXPECT_FALSE(VirtualFree(raw, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

}  // namespace

// File mappings backed by memory (no file), named to share them between processes; and large private
// blocks of memory.
#pragma once

#include "win32/winerror.h"
#include "win32/wintypes.h"

#include <cstddef>
#include <memory>

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define SEC_COMMIT 0x08000000

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000

#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

// hFile must be INVALID_HANDLE_VALUE: mappings of files are not supported.
HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// Offsets are multiples of the allocation granularity (64 KB); 0 bytes maps to the end of the mapping.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

// Committed, zeroed, page-aligned memory: lpAddress must be null, flAllocationType MEM_COMMIT | MEM_RESERVE
// and flProtect PAGE_READWRITE (otherwise ERROR_INVALID_PARAMETER). Blocks of 2 MB and more are backed by
// large pages where the system gives them, so that a frame buffer's first use does not fault page by page.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// Only MEM_RELEASE of a whole block (dwSize 0) from VirtualAlloc; anything else fails with
// ERROR_INVALID_PARAMETER, an address that is no block's with ERROR_INVALID_ADDRESS.
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

namespace win32 {

struct VirtualFreeDeleter {
  void operator()(BYTE* p) const {
    if (p) VirtualFree(p, 0, MEM_RELEASE);
  }
};
// A block from VirtualAlloc, released with it.
using VirtualBytes = std::unique_ptr<BYTE[], VirtualFreeDeleter>;
// Null when the memory cannot be had.
VirtualBytes AllocateVirtualBytes(size_t size);

}  // namespace win32

#ifdef UNICODE
#define CreateFileMapping CreateFileMappingW
#define OpenFileMapping OpenFileMappingW
#else
#define CreateFileMapping CreateFileMappingA
#define OpenFileMapping OpenFileMappingA
#endif

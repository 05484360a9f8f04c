// Operations on names: attributes, delete, copy, move, temporary files and directory searches.
#include "files_internal.h"
#include "win32/kernel_object.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

// Turns every backslash into a slash and nothing else, so "C:\\dir\\a.txt" becomes "C:/dir/a.txt";
// a null path gives an empty string.
std::string LinuxPath(LPCSTR path) {
  std::string result = path ? path : "";
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

// The wide path goes to UTF-8 first, then through the same backslash replacement.
std::string LinuxPath(LPCWSTR path) { return LinuxPath(WideToUtf8(path).c_str()); }

namespace {

// Example: tv_sec 0 and tv_nsec 0 give 116444736000000000 ticks, split into the low and high
// 32-bit halves FILETIME stores.
FILETIME ToFileTime(const struct timespec& t) {
  // FILETIME counts 100 ns from 1601-01-01; Unix time starts 11,644,473,600 s later.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ULL) * 10000000ULL + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// A directory reports only FILE_ATTRIBUTE_DIRECTORY; any other file is NORMAL when any of the
// owner, group or other write bits (0222) is set, and READONLY otherwise.
DWORD Attributes(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Windows wildcards, without regard to ASCII case; "*.*" matches every name, also names without a dot.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") pattern = "*";
  // star remembers the last '*' seen, and resume the name position it currently absorbs up to, so
  // a failed match can backtrack there.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      p++, n++;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // A star first matches nothing; on a later mismatch the branch below lets it take one more
      // character.
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Backtrack: the last star swallows one more name character and matching restarts just after
      // it. Example: "a*c" against "abc" fails at 'b' against 'c', then retries from n 2, where
      // 'c' matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

struct FoundFile {
  std::string name;
  struct stat st;
};

// m_found holds the whole listing taken by FindFirst; m_next is the index of the next entry to
// hand out, which FindFirst has already moved to 1.
class CFindSearch : public CKernelObject {
 public:
  std::mutex m_lock;   // one search may be continued from several threads
  std::vector<FoundFile> m_found;
  size_t m_next = 0;
};

template <class Data>
void FillFindData(const FoundFile& f, Data* data);

template <>
void FillFindData(const FoundFile& f, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  // FindFirst skips names of MAX_PATH bytes or more, so the copy fits; the memset leaves the
  // terminating zero.
  std::memcpy(data->cFileName, f.name.data(), std::min(f.name.size(), sizeof data->cFileName - 1));
}

template <>
void FillFindData(const FoundFile& f, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  const std::u16string wide = Utf8ToWide(f.name);
  // The count is in UTF-16 units; the memset above supplies the terminator.
  std::copy_n(wide.begin(), std::min<size_t>(wide.size(), MAX_PATH - 1), data->cFileName);
}

template <class Data>
void FillCommon(const FoundFile& f, Data* data) {
  FillFindData(f, data);
  data->dwFileAttributes = Attributes(f.st);
  data->ftCreationTime = ToFileTime(f.st.st_ctim);
  data->ftLastAccessTime = ToFileTime(f.st.st_atim);
  data->ftLastWriteTime = ToFileTime(f.st.st_mtim);
  // Directories report size 0; the 64-bit size is split into the two 32-bit fields.
  const ULONGLONG size = S_ISDIR(f.st.st_mode) ? 0 : static_cast<ULONGLONG>(f.st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
}

template <class Data>
HANDLE FindFirst(const std::string& path, Data* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash, such as "dir/", has no pattern and finds nothing.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    // A missing or non-directory folder is reported as PATH_NOT_FOUND rather than as the errno
    // mapping.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The listing is taken at once, so that callers may delete what they find while they go on.
  auto* search = new CFindSearch;
  while (struct dirent* entry = readdir(dir)) {
    FoundFile found{entry->d_name, {}};
    // readdir also returns "." and "..", which "*" matches like any other name.
    if (found.name.size() >= MAX_PATH || !WildcardMatch(pattern, found.name)) continue;
    if (fstatat(dirfd(dir), entry->d_name, &found.st, 0) != 0) continue;   // removed meanwhile
    search->m_found.push_back(std::move(found));
  }
  closedir(dir);
  // An empty result frees the search here, as no handle is handed out for it.
  if (search->m_found.empty()) {
    search->Release();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The first match goes to the caller now; this needs no m_lock, as no other thread can see the
  // search before it is registered.
  FillCommon(search->m_found[search->m_next++], data);
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(search);
}

template <class Data>
BOOL FindNext(HANDLE handle, Data* data) {
  // The reference keeps the search alive while this call uses it, even if another thread closes
  // the handle meanwhile.
  CObjectRef<CFindSearch> search(ReferenceHandleAs<CFindSearch>(handle));
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  // The lock makes reading and advancing m_next one step, so threads sharing a handle each get
  // different entries.
  std::lock_guard<std::mutex> lock(search->m_lock);
  if (search->m_next >= search->m_found.size()) return Fail(ERROR_NO_MORE_FILES);
  FillCommon(search->m_found[search->m_next++], data);
  return TRUE;
}

// Whether a handle open on path lacks FILE_SHARE_DELETE.
bool DeleteDenied(const std::string& path) {
  // The action does nothing, so only the sharing check inside RunIfDeleteShared decides the
  // outcome.
  return RunIfDeleteShared(path, [] { return true; }) == ERROR_SHARING_VIOLATION;
}

BOOL CopyImpl(const std::string& from, const std::string& to, bool failIfExists) {
  // The source may be read by others meanwhile, not written; the target belongs to the copy until it is done.
  HANDLE src = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (src == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE dst = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                           0, nullptr);
  // When the target cannot be created, as CREATE_NEW fails on an existing file, the call returns
  // before any unlink, so an existing target stays untouched.
  if (dst == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(src);
    return Fail(error);
  }
  // The copy moves data in 1 MiB chunks until ReadFile returns 0 bytes at the end of the source.
  std::vector<BYTE> buffer(1 << 20);
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(src, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    if (!WriteFile(dst, buffer.data(), got, &put, nullptr)) {
      error = GetLastError();
      break;
    }
  }
  CloseHandle(src);
  CloseHandle(dst);
  struct stat st;
  // Permission bits and access and write times are copied only after a copy that succeeded.
  if (error == ERROR_SUCCESS && stat(from.c_str(), &st) == 0) {
    chmod(to.c_str(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};   // Windows keeps the last write time
    utimensat(AT_FDCWD, to.c_str(), times, 0);
  }
  if (error != ERROR_SUCCESS) {
    unlink(to.c_str());   // no half copy under the target's name
    return Fail(error);
  }
  return TRUE;
}

// Names are checked with lstat, so a symbolic link is moved as itself, not its target.
BOOL MoveImpl(const std::string& from, const std::string& to, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return FailErrno(from);
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  struct stat target;
  if (lstat(to.c_str(), &target) == 0) {
    // An existing target is refused without REPLACE_EXISTING, refused when it is a directory, and
    // refused while a handle that does not share delete is open on it.
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (DeleteDenied(to)) return Fail(ERROR_SHARING_VIOLATION);
  }
  bool crossDevice = false;
  const DWORD error = RunIfDeleteShared(from, [&] {
    // Without replace, RENAME_NOREPLACE also refuses a target that appeared after the lstat above.
    const int rc = replace ? rename(from.c_str(), to.c_str())
                           : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    crossDevice = rc != 0 && errno == EXDEV;
    return rc == 0;
  });
  if (error == ERROR_SUCCESS) return TRUE;
  if (error == ERROR_FILE_EXISTS) return Fail(ERROR_ALREADY_EXISTS);
  // The copy fallback applies only when the rename failed across file systems, the caller allowed
  // copying, and the source is not a directory.
  if (!crossDevice || !(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) return Fail(error);
  if (!CopyImpl(from, to, !replace)) return FALSE;
  // If the source cannot be removed after the copy, the copy stays at the target and the call
  // still fails.
  const DWORD removed = RunIfDeleteShared(from, [&] { return unlink(from.c_str()) == 0; });
  return removed == ERROR_SUCCESS ? TRUE : Fail(removed);
}

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to "/tmp"; a slash is added so the result always ends in
  // one.
  std::string folder = env && *env ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, DWORD capacity, Char* buffer) {
  // Too small or null buffer: returns the length plus the terminator. Example: "/tmp/" with
  // capacity 5 returns 6; with capacity 6 it copies and returns 5.
  if (!buffer || capacity <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// Makes folder/<prefix><hex>.TMP; with unique 0, picks an unused number and creates the file.
UINT TempFileName(const std::string& folder, const std::string& prefix, UINT unique, std::string* name) {
  if (folder.empty()) return SetLastError(ERROR_DIRECTORY), 0;
  // The base takes the first three bytes of the prefix; a slash is inserted only when the folder
  // lacks one.
  const std::string base = folder + (folder.back() == '/' ? "" : "/") + prefix.substr(0, 3);
  auto format = [&](UINT n) {
    char hex[16];
    // Upper-case hex without padding: 26 gives "1A", so the name ends in "1A.TMP".
    std::snprintf(hex, sizeof hex, "%X", n);
    return base + hex + ".TMP";
  };
  if (unique != 0) {
    *name = format(unique & 0xFFFF);
    return unique;
  }
  // Start from the clock and the process, so that processes starting together rarely probe the same names.
  UINT n = static_cast<UINT>((GetTickCount() ^ (static_cast<DWORD>(getpid()) << 4)) & 0xFFFF);
  // Numbers wrap within 16 bits, and 0 is skipped because it asks for generation.
  for (int tries = 0; tries < 0xFFFF; tries++, n = (n + 1) & 0xFFFF) {
    if (n == 0) continue;
    const std::string candidate = format(n);
    // O_EXCL makes creation fail if the name exists, so two processes cannot both claim one
    // number.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      *name = candidate;
      return n;
    }
    // Only a taken name moves on to the next number; any other error ends the search.
    if (errno == EEXIST) continue;
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno));
    return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

std::string AsText(const std::string& name, char) { return name; }
std::u16string AsText(const std::string& name, char16_t) { return Utf8ToWide(name); }

// GetTempFileName into a caller's buffer of MAX_PATH characters.
template <class Char>
UINT TempFileNameOut(const std::string& folder, std::u16string prefix, UINT unique, Char* out) {
  // Up to three characters of the prefix, cut on a character boundary.
  prefix = prefix.substr(0, 3);
  // A high surrogate left at the end would be half of a pair, so it is dropped. Example: "ab" plus
  // an emoji keeps "ab".
  if (!prefix.empty() && prefix.back() >= 0xD800 && prefix.back() <= 0xDBFF) prefix.pop_back();
  std::string name;
  const UINT n = TempFileName(folder, WideToUtf8(prefix), unique, &name);
  if (n == 0) return 0;
  const auto text = AsText(name, Char());
  if (text.size() >= MAX_PATH) {
    // With a generated number the file was already created, so it is removed before the overflow
    // is reported.
    if (unique == 0) unlink(name.c_str());
    return SetLastError(ERROR_BUFFER_OVERFLOW), 0;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return n;
}

}  // namespace
}  // namespace win32

using namespace win32;

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES;
  const std::string path = LinuxPath(lpFileName);
  struct stat st;
  // stat follows symbolic links, so a link reports the attributes of what it points to.
  if (stat(path.c_str(), &st) != 0) {
    FailErrno(path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return Attributes(st);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES;
  // The A function does the path conversion, so backslashes are also replaced for wide names.
  return GetFileAttributesA(WideToUtf8(lpFileName).c_str());
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = LinuxPath(lpFileName);
  struct stat st;
  // Because lstat does not follow links, a link to a directory is still deleted; a failed lstat
  // leaves unlink to report the error.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  const DWORD error = RunIfDeleteShared(path, [&] { return unlink(path.c_str()) == 0; });
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  return DeleteFileA(WideToUtf8(lpFileName).c_str());
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
  return CopyImpl(LinuxPath(lpExistingFileName), LinuxPath(lpNewFileName), bFailIfExists);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
  return CopyImpl(LinuxPath(lpExistingFileName), LinuxPath(lpNewFileName), bFailIfExists);
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
  return MoveImpl(LinuxPath(lpExistingFileName), LinuxPath(lpNewFileName), dwFlags);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !lpNewFileName) return Fail(ERROR_INVALID_PARAMETER);
  return MoveImpl(LinuxPath(lpExistingFileName), LinuxPath(lpNewFileName), dwFlags);
}

// Returns as CopyOut does: characters copied, or the size needed including the terminator.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) { return CopyOut(TempFolder(), nBufferLength, lpBuffer); }

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return CopyOut(Utf8ToWide(TempFolder()), nBufferLength, lpBuffer);
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  // A null prefix acts as an empty one.
  return TempFileNameOut(LinuxPath(lpPathName), Utf8ToWide(lpPrefixString ? lpPrefixString : ""), uUnique,
                         lpTempFileName);
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  return TempFileNameOut(LinuxPath(lpPathName), lpPrefixString ? lpPrefixString : u"", uUnique, lpTempFileName);
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  return FindFirst(LinuxPath(lpFileName), lpFindFileData);
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  return FindFirst(LinuxPath(lpFileName), lpFindFileData);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) { return FindNext(hFindFile, lpFindFileData); }
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) { return FindNext(hFindFile, lpFindFileData); }

// The handle must name a find search; other handle kinds are refused with INVALID_HANDLE. The
// inner scope drops the checking reference before CloseHandle runs.
BOOL FindClose(HANDLE hFindFile) {
  {
    CObjectRef<CFindSearch> search(ReferenceHandleAs<CFindSearch>(hFindFile));
    if (!search) return Fail(ERROR_INVALID_HANDLE);
  }
  return CloseHandle(hFindFile);
}

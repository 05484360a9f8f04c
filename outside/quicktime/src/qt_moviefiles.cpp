// Movie files: open, read, update, flatten, close.
#include "qt_file_io.h"
#include "qt_movie_storage.h"
#include "quicktime/qt_moviefiles.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OpenMovieFileRecord {
  int fd;
  std::string path;
  bool writable;
};

// Open movie files by reference number, shared by every thread.
std::mutex g_lock;
std::map<int16_t, OpenMovieFileRecord> g_files;
int16_t g_lastRefNum = 0;

bool FindFile(int16_t refNum, OpenMovieFileRecord* file) {
  std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_files.find(refNum);
  if (it == g_files.end()) return false;
  *file = it->second;
  return true;
}

bool SpecPath(const FSSpec* spec, std::string* path) {
  if (!spec) return false;
  const size_t length = strnlen(spec->path, sizeof spec->path);
  if (length == 0 || length == sizeof spec->path) return false;
  *path = NormalPath(std::string(spec->path, length));
  return true;
}

}  // namespace

OSErr NativePathNameToFSSpec(const char* inName, FSSpec* outFile, int32_t) {
  if (!inName || !outFile) return paramErr;
  *outFile = FSSpec{};
  const size_t length = std::strlen(inName);
  if (length == 0) return paramErr;
  if (length >= sizeof outFile->path) return bdNamErr;
  std::memcpy(outFile->path, inName, length);
  struct stat st;
  return stat(inName, &st) == 0 ? OSErr{noErr} : OSErr{fnfErr};
}

OSErr OpenMovieFile(const FSSpec* fileSpec, int16_t* resRefNum, int8_t permission) {
  if (!resRefNum) return paramErr;
  *resRefNum = 0;
  std::string path;
  if (!SpecPath(fileSpec, &path)) return bdNamErr;
  const bool writable = permission == fsWrPerm || permission == fsRdWrPerm;
  const int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return OsErrFromErrno(errno);
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_files.size() >= INT16_MAX) {
    close(fd);
    return tmfoErr;
  }
  do {
    g_lastRefNum = g_lastRefNum == INT16_MAX ? 1 : static_cast<int16_t>(g_lastRefNum + 1);
  } while (g_files.count(g_lastRefNum));
  g_files.emplace(g_lastRefNum, OpenMovieFileRecord{fd, std::move(path), writable});
  *resRefNum = g_lastRefNum;
  return noErr;
}

OSErr CloseMovieFile(int16_t resRefNum) {
  OpenMovieFileRecord file;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_files.find(resRefNum);
    if (it == g_files.end()) return rfNumErr;
    file = it->second;
    g_files.erase(it);
  }
  return close(file.fd) == 0 ? OSErr{noErr} : OsErrFromErrno(errno);
}

OSErr NewMovieFromFile(Movie* theMovie, int16_t resRefNum, int16_t* resId, StringPtr resName, int16_t,
                       Boolean* dataRefWasChanged) {
  if (!theMovie) return SetMoviesError(paramErr);
  *theMovie = nullptr;
  if (dataRefWasChanged) *dataRefWasChanged = false;
  if (resName) resName[0] = 0;
  OpenMovieFileRecord file;
  if (!FindFile(resRefNum, &file)) return SetMoviesError(rfNumErr);
  std::unique_ptr<MovieRecord> movie;
  if (const OSErr error = ReadMovieFromFile(file.fd, file.path, &movie)) return SetMoviesError(error);
  if (resId) *resId = movieInDataForkResID;
  *theMovie = movie.release();
  return SetMoviesError(noErr);
}

OSErr UpdateMovieResource(Movie theMovie, int16_t resRefNum, int16_t, ConstStr255Param) {
  if (!theMovie) return SetMoviesError(invalidMovie);
  OpenMovieFileRecord file;
  if (!FindFile(resRefNum, &file)) return SetMoviesError(rfNumErr);
  if (!file.writable) return SetMoviesError(wrPermErr);
  if (file.path != theMovie->homePath) return SetMoviesError(paramErr);
  return SetMoviesError(UpdateMovieInFile(*theMovie, file.fd, file.path));
}

Movie FlattenMovieData(Movie theMovie, int32_t movieFlattenFlags, const FSSpec* theFile, OSType, ScriptCode,
                       int32_t createMovieFileFlags) {
  if (!theMovie) return SetMoviesError(invalidMovie), nullptr;
  std::string path;
  if (!SpecPath(theFile, &path)) return SetMoviesError(bdNamErr), nullptr;
  constexpr int32_t kUnsupported =
      flattenActiveTracksOnly | flattenFSSpecPtrIsDataRefRecordPtr | flattenCompressMovieResource;
  if (movieFlattenFlags & kUnsupported) return SetMoviesError(unimpErr), nullptr;
  std::unique_ptr<MovieRecord> flattened;
  const OSErr result =
      FlattenMovie(*theMovie, path, (movieFlattenFlags & flattenForceMovieResourceBeforeMovieData) != 0,
                   (createMovieFileFlags & createMovieFileDeleteCurFile) != 0, &flattened);
  SetMoviesError(result);
  return result == noErr ? flattened.release() : nullptr;
}

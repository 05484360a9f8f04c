// The alias data handler: data references to files by path, and positioned writes into them.
#include "qt_component_internal.h"
#include "qt_data_ref.h"
#include "qt_file_io.h"
#include "qt_movie_storage.h"
#include "quicktime/qt_datahandler.h"
#include "quicktime/qt_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <sys/uio.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kDataRefMark[4] = {'z', 'p', 't', 'h'};

struct CAliasDataHandler : ComponentInstanceRecord {
  CAliasDataHandler() : ComponentInstanceRecord(Kind::DataHandler) {}
  ~CAliasDataHandler() override { Close(); }

  OSErr Close() override {
    if (m_fd < 0) return noErr;
    const int result = close(m_fd);
    m_fd = -1;
    // close reports write failures that only show at the end on some file systems.
    if (result == 0 || errno == EINTR) return noErr;
    return OsErrFromErrno(errno);
  }

  std::string m_path;
  int m_fd = -1;
  std::vector<iovec> m_run;   // DataHWritePieces64's vectors, kept for the next call
};

// The zeros of the pieces that are written: never written to, so its pages stay the shared zero page.
uint8_t g_zeros[256 << 10];

CAliasDataHandler* Handler(DataHandler dh) {
  return InstanceOf<CAliasDataHandler>(dh, ComponentInstanceRecord::Kind::DataHandler);
}

}  // namespace

Handle NewDataRefHandle(const std::string& path) {
  Handle h = NewHandle(static_cast<Size>(sizeof kDataRefMark + path.size()));
  if (!h) return nullptr;
  std::memcpy(*h, kDataRefMark, sizeof kDataRefMark);
  std::memcpy(*h + sizeof kDataRefMark, path.data(), path.size());
  return h;
}

bool DataRefPath(Handle dataRef, std::string* path) {
  if (!dataRef || !*dataRef) return false;
  const Size size = GetHandleSize(dataRef);
  if (size <= static_cast<Size>(sizeof kDataRefMark) || std::memcmp(*dataRef, kDataRefMark, sizeof kDataRefMark) != 0)
    return false;
  path->assign(*dataRef + sizeof kDataRefMark, static_cast<size_t>(size) - sizeof kDataRefMark);
  return path->find('\0') == std::string::npos;
}

OSErr NewAliasDataHandler(ComponentInstance* ci) {
  *ci = new (std::nothrow) CAliasDataHandler;
  return *ci ? noErr : memFullErr;
}

OSErr QTNewDataReferenceFromFullPathCFString(CFStringRef filePath, QTPathStyle pathStyle, uint32_t,
                                             Handle* outDataRef, OSType* outDataRefType) {
  if (!outDataRef) return paramErr;
  *outDataRef = nullptr;
  const std::string* text = CFStringText(filePath);
  if (!text || text->empty()) return paramErr;
  if (pathStyle != kQTNativeDefaultPathStyle && pathStyle != kQTPOSIXPathStyle && pathStyle != kQTWindowsPathStyle)
    return paramErr;
  *outDataRef = NewDataRefHandle(NormalPath(*text));
  if (!*outDataRef) return memFullErr;
  if (outDataRefType) *outDataRefType = kAliasDataHandlerType;
  return noErr;
}

Component GetDataHandler(Handle, OSType dataHandlerSubType, int32_t) {
  return dataHandlerSubType == kAliasDataHandlerType ? FindComponent(kDataHandlerComponentType, kAliasDataHandlerType)
                                                      : nullptr;
}

OSErr DataHSetDataRef(DataHandler dh, Handle dataRef) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler) return paramErr;
  std::string path;
  if (!DataRefPath(dataRef, &path)) return invalidDataRef;
  handler->m_path = std::move(path);
  return noErr;
}

OSErr DataHGetDataRef(DataHandler dh, Handle* dataRef) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler || !dataRef) return paramErr;
  *dataRef = nullptr;
  if (handler->m_path.empty()) return invalidDataRef;
  *dataRef = NewDataRefHandle(handler->m_path);
  return *dataRef ? noErr : memFullErr;
}

OSErr DataHCreateFile(DataHandler dh, OSType, Boolean deleteExisting) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler) return paramErr;
  if (handler->m_path.empty()) return invalidDataRef;
  const int fd = open(handler->m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (deleteExisting ? O_TRUNC : 0), 0666);
  if (fd < 0 || close(fd) != 0) return OsErrFromErrno(errno);
  return noErr;
}

OSErr DataHOpenForWrite(DataHandler dh) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler) return paramErr;
  if (handler->m_fd >= 0) return noErr;
  if (handler->m_path.empty()) return invalidDataRef;
  handler->m_fd = open(handler->m_path.c_str(), O_RDWR | O_CLOEXEC);
  if (handler->m_fd < 0) return OsErrFromErrno(errno);
  return noErr;
}

OSErr DataHCloseForWrite(DataHandler dh) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler) return paramErr;
  return handler->Close();
}

OSErr DataHWrite64(DataHandler dh, Ptr data, const wide* fileOffset, int32_t size, DataHCompletionUPP completion,
                   int32_t refCon) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler || !fileOffset || size < 0 || (!data && size > 0)) return paramErr;
  OSErr result = dataNotOpenForWrite;
  const int64_t offset = (int64_t{fileOffset->hi} << 32) | fileOffset->lo;
  if (offset < 0)
    result = paramErr;
  else if (handler->m_fd >= 0)
    result = WriteFileAt(handler->m_fd, data, static_cast<size_t>(size), static_cast<uint64_t>(offset));
  if (!completion) return result;
  completion(data, refCon, result);
  return noErr;
}

OSErr DataHWritePieces64(DataHandler dh, const DataHPiece* pieces, int32_t count, const wide* fileOffset) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler || !fileOffset || count < 0 || (!pieces && count > 0)) return paramErr;
  const int64_t offset = (int64_t{fileOffset->hi} << 32) | fileOffset->lo;
  if (offset < 0) return paramErr;
  if (handler->m_fd < 0) return dataNotOpenForWrite;
  // Bytes at or past the end the file had before this call were never written: a hole there reads as zeros.
  uint64_t end = 0;
  if (const OSErr error = FileSize(handler->m_fd, &end)) return error;
  std::vector<iovec>& run = handler->m_run;
  run.clear();
  uint64_t at = static_cast<uint64_t>(offset);
  uint64_t runAt = at;
  bool endsInHole = false;
  try {
    for (int32_t i = 0; i < count; ++i) {
      const DataHPiece& piece = pieces[i];
      endsInHole = !piece.data && piece.size >= kDataHHoleBytes && at >= end;
      if (endsInHole) {
        if (const OSErr error = WriteFileGatherAt(handler->m_fd, run.data(), run.size(), runAt)) return error;
        run.clear();
        at += piece.size;
        runAt = at;
        continue;
      }
      // Written zeros come from the zero block, as many times as the piece needs it.
      for (size_t done = 0; done < piece.size;) {
        const size_t n = piece.data ? piece.size : std::min(piece.size - done, sizeof g_zeros);
        run.push_back({piece.data ? const_cast<void*>(piece.data) : static_cast<void*>(g_zeros), n});
        done += n;
      }
      at += piece.size;
    }
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  if (const OSErr error = WriteFileGatherAt(handler->m_fd, run.data(), run.size(), runAt)) return error;
  run.clear();
  if (endsInHole) {
    uint64_t now = 0;
    if (const OSErr error = FileSize(handler->m_fd, &now)) return error;
    if (now < at) return TruncateFile(handler->m_fd, at);
  }
  return noErr;
}

OSErr DataHFlushData(DataHandler dh) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler) return paramErr;
  if (handler->m_fd < 0) return dataNotOpenForWrite;
  // Devices and pipes cannot be synchronised; that is not a failure of what was written.
  if (fdatasync(handler->m_fd) != 0 && errno != EINVAL && errno != EROFS) return OsErrFromErrno(errno);
  return noErr;
}

OSErr DataHGetFileSize64(DataHandler dh, wide* fileSize) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler || !fileSize) return paramErr;
  if (handler->m_fd < 0) return dataNotOpenForWrite;
  uint64_t size = 0;
  if (const OSErr error = FileSize(handler->m_fd, &size)) return error;
  fileSize->lo = static_cast<uint32_t>(size);
  fileSize->hi = static_cast<int32_t>(size >> 32);
  return noErr;
}

OSErr DataHAddMovie(DataHandler dh, Movie theMovie, int32_t* offset) {
  CAliasDataHandler* handler = Handler(dh);
  if (!handler) return paramErr;
  if (!theMovie) return invalidMovie;
  if (handler->m_fd < 0) return dataNotOpenForWrite;
  uint64_t at = 0;
  const OSErr result = StoreMovieAtEnd(*theMovie, handler->m_fd, handler->m_path, offset != nullptr, &at);
  if (result == noErr && offset) *offset = static_cast<int32_t>(at);
  return result;
}

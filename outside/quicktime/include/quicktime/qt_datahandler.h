// Data references and the alias data handler: how the movie writer writes the bytes of a movie file.
//
// A data reference names a file by its full path (an 'alis' reference; its handle's contents are this layer's
// own and opaque). The handler writes the file synchronously with positioned 64-bit writes and no cache, so a
// call returns only once the bytes are with the operating system, and every failure is the caller's to see:
// dskFulErr when the file system is full, ioErr for any other failure (a closed or broken descriptor).
// A partial write is finished or reported, never left silently short.
//
// Typical use (the writer's):
//   QTNewDataReferenceFromFullPathCFString(path, kQTNativeDefaultPathStyle, 0, &dataRef, &dataRefType);
//   OpenAComponent(GetDataHandler(dataRef, dataRefType, kDataHCanStreamingWrite), &dh);
//   DataHSetDataRef(dh, dataRef); DataHCreateFile(dh, 'appl', true); DataHOpenForWrite(dh);
//   DataHWrite64(dh, header, &zero, alignment, nullptr, 0);  ... media chunks ...
//   DataHFlushData(dh); DataHAddMovie(dh, movie, nullptr); CloseComponent(dh);
#pragma once

#include "quicktime/qt_components.h"
#include "quicktime/qt_corefoundation.h"
#include "quicktime/qt_types.h"

#include <cstddef>

struct MovieRecord;
typedef MovieRecord* Movie;
typedef ComponentInstance DataHandler;

constexpr OSType kAliasDataHandlerType = 0x616C6973;   // 'alis'
constexpr OSType kDataHandlerComponentType = 0x64686C72;   // 'dhlr'

typedef int32_t QTPathStyle;
constexpr QTPathStyle kQTNativeDefaultPathStyle = -1;
constexpr QTPathStyle kQTPOSIXPathStyle = 0;
constexpr QTPathStyle kQTWindowsPathStyle = 2;

// Data handler abilities asked of GetDataHandler; every one of them is the alias handler's.
constexpr int32_t kDataHCanRead = 1 << 0;
constexpr int32_t kDataHCanWrite = 1 << 3;
constexpr int32_t kDataHCanStreamingWrite = 1 << 6;

typedef void (*DataHCompletionUPP)(Ptr request, int32_t refcon, OSErr err);

// A new 'alis' data reference (a handle the caller disposes of) to the file of the full path, which need not
// exist yet. A relative path is taken from the current folder. paramErr for an empty path.
OSErr QTNewDataReferenceFromFullPathCFString(CFStringRef filePath, QTPathStyle pathStyle, uint32_t flags,
                                             Handle* outDataRef, OSType* outDataRefType);

// The alias data handler for 'alis' references, null for any other type.
Component GetDataHandler(Handle dataRef, OSType dataHandlerSubType, int32_t flags);

// Copies the reference (a new handle the caller disposes of, for DataHGetDataRef).
OSErr DataHSetDataRef(DataHandler dh, Handle dataRef);
OSErr DataHGetDataRef(DataHandler dh, Handle* dataRef);
// Creates the file. With deleteExisting an existing file is emptied; without it an existing file is kept as
// it is. The creator is not stored (this file system has none).
OSErr DataHCreateFile(DataHandler dh, OSType creator, Boolean deleteExisting);
// Opens the existing file for reading and writing (fnfErr when it is missing); dataAlreadyOpen is not an error.
OSErr DataHOpenForWrite(DataHandler dh);
OSErr DataHCloseForWrite(DataHandler dh);
// Writes size bytes at the 64-bit offset. With a completion routine the write is still done at once and the
// routine is called with its result before DataHWrite64 returns noErr.
OSErr DataHWrite64(DataHandler dh, Ptr data, const wide* fileOffset, int32_t size, DataHCompletionUPP completion,
                   int32_t refCon);
// This layer's own gathered form of DataHWrite64: the pieces are laid one after another from the 64-bit offset
// in as few writes as they allow, so that a chunk of many samples reaches the file without first being copied
// together. A piece without data is that many zero bytes: where they lie beyond the file's end as the call
// found it, a run of at least kDataHHoleBytes is left as a hole, which reads as zeros without being written
// (the file still ends after the last piece). The whole length is written or the failure returned.
struct DataHPiece {
  const void* data;   // null: zeros
  size_t size;
};
constexpr size_t kDataHHoleBytes = 64 << 10;
OSErr DataHWritePieces64(DataHandler dh, const DataHPiece* pieces, int32_t count, const wide* fileOffset);
// Hands the written bytes to the storage device (fdatasync) and reports a failure that only shows there.
// (The data handler's component selector 4.)
OSErr DataHFlushData(DataHandler dh);
// The size of the file in bytes.
OSErr DataHGetFileSize64(DataHandler dh, wide* fileSize);
// Stores the movie resource ('moov') at the end of the file, after the media data (the data handler's
// component selector 0x22):
// - a last top-level atom of size 0 (the writer's open 'mdat') is closed at the present end of the file; when
//   its size needs 64 bits, the 8-byte 'wide' atom just before it becomes the start of a 64-bit 'mdat' header
//   (without such a 'wide', cantPutPublicMovieAtom);
// - samples added with AddMediaSample (in memory) are written first, in an 'mdat' atom of their own;
// - every media's data must lie in this file (its data reference names it): another file gives
//   couldNotResolveDataRef, since this layer writes no alias records. The movie's media then refer to this
//   file as the file holding the movie ('alis' self reference).
// offset, when given, receives the resource's file offset (paramErr when that does not fit 31 bits). On a
// write failure the file is cut back to where it ended before, and the failure returned.
OSErr DataHAddMovie(DataHandler dh, Movie theMovie, int32_t* offset);

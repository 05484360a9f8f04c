// The DNxHD codec library: codec objects that decode and encode DNxHD frames of one compression ID.
//
// Pictures on the library's side are 4 bytes per pixel, top row first. Decoded pictures fill the full raster of
// the compression ID (1920 x 1080 or 1280 x 720; the 1440-wide ID 1244 too is decoded to 1920 x 1080); pictures
// to encode are of the coded raster (1440 x 1080 for ID 1244). The colour matrix is BT.709, studio range on the
// compressed side.
#pragma once

#include <cstdint>

// Answers of the codec object's methods: 0 success, negative failure.
enum DNxHDResult : int32_t {
  DNXHD_OK = 0,
  DNXHD_ERROR_ARGUMENT = -1,        // a null pointer or a value out of range
  DNXHD_ERROR_NOT_CONFIGURED = -2,  // no compression ID set yet
  DNXHD_ERROR_COMPRESSION_ID = -3,  // an ID the library does not know, or a frame of another ID than the set one
  DNXHD_ERROR_BAD_FRAME = -4,       // not a DNxHD frame, cut short, or its data does not decode
  DNXHD_ERROR_BUFFER_SIZE = -5,     // a buffer too small for the picture or the compressed frame
  DNXHD_ERROR_FORMAT = -6,          // a pixel format code the library does not write
  DNXHD_ERROR_CODEC = -7,           // the codec failed otherwise (memory)
};

// Pixel format code of DecodeFrame: bytes blue, green, red, 255.
constexpr int32_t kDNxHDPixelFormatBgra = 4;

// Kinds of parameter block for SetParameterBlock.
constexpr int32_t kDNxHDEncoderParameterBlock = 1;
constexpr int32_t kDNxHDDecoderParameterBlock = 2;

// The parameter blocks: the library keeps a copy and derives what it needs from the compression ID.
struct DnxHDEncoderParams {
  int32_t values[13];
};
struct DNxHDDecoderParams {
  int32_t values[14];
};

class DNxHDCodecObject {
 public:
  virtual int32_t GetVersion(int32_t* major, int32_t* minor, int32_t* patch, int32_t* build, int32_t* osBits,
                             const char** release) = 0;

  // Encodes one picture of the encode stride's rows into output; *written is set only on success.
  virtual int32_t EncodeFrame(const void* input, void* output, int32_t inputSize, int32_t outputCapacity,
                              int32_t* written) = 0;

  // Decodes one frame of the set compression ID into rows of the decode stride. The destination is left as it
  // was when the frame is refused.
  virtual int32_t DecodeFrame(const void* source, void* destination, int32_t sourceLength,
                              int32_t pixelFormat) = 0;

  virtual int32_t SetCompressionId(int32_t compressionId) = 0;
  virtual int32_t SetParameterBlock(const void* block, int32_t kind) = 0;

  // Row pitches in bytes; 0 means rows of exactly the raster's width x 4 bytes.
  virtual int32_t SetDecodeStride(int32_t bytes) = 0;
  virtual int32_t SetEncodeStride(int32_t bytes) = 0;

  // Accepted and reported; the library decodes and encodes on the caller's thread.
  virtual int32_t SetDecodeThreads(int32_t threads) = 0;
  virtual int32_t SetEncodeThreads(int32_t threads) = 0;

  // The compressed size of a frame of the set compression ID (every frame of an ID has it); 0 before one is set.
  virtual int32_t GetMaxCompressedBufferSize() = 0;

 protected:
  virtual ~DNxHDCodecObject() = default;
  friend int32_t DeleteAvidOptimizedDNxHDCodec(DNxHDCodecObject* codec);
};

// The library keeps no process-wide state: these two answer DNXHD_OK and may be called any number of times.
int32_t InitializeAvidOptimizedDNxHDCodec();
int32_t FinalAvidOptimizedDNxHDCleanUp();

// A new codec object, or null when memory is short. Released only by DeleteAvidOptimizedDNxHDCodec.
DNxHDCodecObject* CreateAvidOptimizedDNxHDCodec();
int32_t DeleteAvidOptimizedDNxHDCodec(DNxHDCodecObject* codec);

// libFuzzer target for what a local server and its client read from each other: requests and replies on
// their socket. A message that decodes must encode to the same bytes.
#include "wire.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using com::wire::Kind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past it is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  std::vector<uint8_t> again;
  com::wire::CRequest request;
  if (com::wire::DecodeRequest(bytes, &request)) {
    if (com::wire::EncodeRequest(request, &again) != S_OK || again != bytes) std::abort();
  }
  for (Kind kind : {Kind::Activate, Kind::GetIDsOfNames, Kind::Invoke, Kind::Release}) {
    com::wire::CReply reply;
    if (com::wire::DecodeReply(kind, bytes, &reply)) {
      if (com::wire::EncodeReply(kind, reply, &again) != S_OK || again != bytes) std::abort();
    }
  }
  return 0;
}

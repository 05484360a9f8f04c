// The messages between a client and a local server on their Unix socket. Every message is a 32-bit length
// (the bytes that follow, at most kMaxMessage) and that many bytes: for a request its kind and fields, for a
// reply the fields of the request's kind. Numbers are in the machine's byte order: both ends run on one
// machine. Requests and replies alternate on a connection; the client sends, the server answers each.
#pragma once

#include "com/oleauto.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace com::wire {

constexpr uint32_t kMaxMessage = 64u << 20;

enum class Kind : uint8_t {
  Activate = 1,        // clsid, iid -> hr, object id
  GetIDsOfNames = 2,   // object, riid, lcid, names -> hr, one DISPID per name
  Invoke = 3,          // object, dispid, riid, lcid, flags, arguments, named DISPIDs, wants -> hr, result, ...
  Release = 4,         // object -> hr
};

// A VARIANT owned by the message that holds it.
struct COwnedVariant {
  COwnedVariant() { VariantInit(&value); }
  COwnedVariant(const COwnedVariant&) = delete;
  COwnedVariant& operator=(const COwnedVariant&) = delete;
  COwnedVariant(COwnedVariant&& other) noexcept : value(other.value) { VariantInit(&other.value); }
  ~COwnedVariant() { VariantClear(&value); }
  VARIANT value;
};

struct CRequest {
  Kind kind = Kind::Activate;
  CLSID clsid = GUID_NULL;   // Activate
  IID iid = GUID_NULL;       // Activate: the interface asked for; GetIDsOfNames, Invoke: riid
  uint32_t object = 0;       // the server's id of the object called
  LCID lcid = 0;
  std::vector<std::u16string> names;   // GetIDsOfNames
  DISPID dispid = 0;                   // Invoke
  WORD flags = 0;
  std::vector<COwnedVariant> args;     // in DISPPARAMS order (last argument first)
  std::vector<DISPID> named;
  bool wantResult = false;
  bool wantExcepInfo = false;
};

struct CReply {
  CReply() = default;
  CReply(const CReply&) = delete;
  CReply& operator=(const CReply&) = delete;
  ~CReply();

  HRESULT hr = S_OK;
  uint32_t object = 0;            // Activate
  std::vector<DISPID> dispids;    // GetIDsOfNames
  COwnedVariant result;           // Invoke
  UINT argErr = 0;
  bool hasExcepInfo = false;
  EXCEPINFO excepInfo{};          // its BSTRs belong to the reply
};

// Encoders fail with DISP_E_BADVARTYPE for a VARIANT whose type does not travel: plain values, BSTRs and
// by-reference plain values (sent as their values) do; interfaces, arrays and records do not.
HRESULT EncodeRequest(const CRequest& request, std::vector<uint8_t>* pOut);
HRESULT EncodeReply(Kind kind, const CReply& reply, std::vector<uint8_t>* pOut);
// Decoders read what the other end sent and refuse anything that runs past the bytes or ends early.
bool DecodeRequest(std::span<const uint8_t> bytes, CRequest* pRequest);
bool DecodeReply(Kind kind, std::span<const uint8_t> bytes, CReply* pReply);

// Whole messages on a stream socket. Send writes the length and the bytes; Receive reads one message and
// fails at the end of the stream, on an error and for a length above kMaxMessage.
bool SendMessage(int fd, std::span<const uint8_t> bytes);
bool ReceiveMessage(int fd, std::vector<uint8_t>* pBytes);

}  // namespace com::wire

// Encoding and decoding of the local-server messages; every read is checked against the bytes left.
#include "wire.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace com::wire {
namespace {

// Sent in place of a byte count for a null BSTR. An empty BSTR sends 0, so null and empty stay
// apart on the wire. The reader looks for this value before checking the bytes left.
constexpr uint32_t kNullBstr = 0xFFFFFFFFu;

// The bytes a plain VARIANT type's value takes, 0 for VT_EMPTY and VT_NULL, -1 for a type that does not travel.
int ValueSize(VARTYPE vt) {
  // VT_BOOL is a two-byte VARIANT_BOOL, and VT_DATE and VT_CY take eight bytes. VT_BSTR is not
  // listed and gets -1, so both Variant methods handle it before asking.
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return 0;
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    default:
      return -1;
  }
}

// Appends to the caller's vector, which must outlive the writer. The constructor clears it, so
// each encode starts from an empty message. Only Variant can refuse anything.
class CWriter {
 public:
  explicit CWriter(std::vector<uint8_t>* pOut) : m_out(*pOut) { m_out.clear(); }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);
  }
  // Copies the object bytes of T in machine order: 16 bytes for a GUID, 4 for an HRESULT.
  template <class T>
  void Put(T value) {
    Raw(&value, sizeof value);
  }
  // A count of UTF-16 units, then the units without a terminator: u"ab" takes 4 + 4 bytes.
  void Text(const std::u16string& text) {
    Put<uint32_t>(static_cast<uint32_t>(text.size()));
    Raw(text.data(), text.size() * sizeof(char16_t));
  }
  void Bstr(BSTR text) {
    if (!text) {
      Put<uint32_t>(kNullBstr);
      return;
    }
    // The byte length, not the character count, so a BSTR of odd length made by
    // SysAllocStringByteLen travels unchanged.
    const UINT bytes = SysStringByteLen(text);
    Put<uint32_t>(bytes);
    Raw(text, bytes);
  }
  // The type goes out without VT_BYREF and a by-reference value goes out as its pointee, so the
  // reader always rebuilds a plain VARIANT.
  HRESULT Variant(const VARIANT& v) {
    const bool byRef = (v.vt & VT_BYREF) != 0;
    const VARTYPE vt = v.vt & ~VT_BYREF;
    if (vt == VT_BSTR) {
      if (byRef && !v.pbstrVal) return DISP_E_BADVARTYPE;
      Put<uint16_t>(VT_BSTR);
      Bstr(byRef ? *v.pbstrVal : v.bstrVal);
      return S_OK;
    }
    const int size = ValueSize(vt);
    // Refused: types ValueSize does not know, and by-reference values that have no size (VT_EMPTY,
    // VT_NULL) or a null pointer.
    if (size < 0 || (byRef && (size == 0 || !v.byref))) return DISP_E_BADVARTYPE;
    Put<uint16_t>(vt);
    // Every union member starts at the same offset, so the first size bytes from &llVal hold bVal,
    // iVal, lVal or dblVal in either byte order.
    Raw(byRef ? v.byref : static_cast<const void*>(&v.llVal), static_cast<size_t>(size));
    return S_OK;
  }

 private:
  std::vector<uint8_t>& m_out;
};

// Reads a span it does not own. Once a read fails, m_ok stays false and every later read fails
// too. The decoders can therefore run unchecked Gets and test only AtEnd.
class CReader {
 public:
  explicit CReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  bool Ok() const { return m_ok; }
  // Needs no error and every byte used, so trailing bytes also fail a decode.
  bool AtEnd() const { return m_ok && m_pos == m_bytes.size(); }

  bool Raw(void* p, size_t n) {
    // Compared with the bytes left rather than m_pos + n, so a huge n cannot wrap around.
    if (!m_ok || n > m_bytes.size() - m_pos) return m_ok = false;
    std::memcpy(p, m_bytes.data() + m_pos, n);
    m_pos += n;
    return true;
  }
  template <class T>
  bool Get(T* value) {
    return Raw(value, sizeof *value);
  }
  bool Flag(bool* value) {
    uint8_t b = 0;
    // Only 0 or 1 is a flag; any other byte fails the reader.
    if (!Get(&b) || b > 1) return m_ok = false;
    *value = b != 0;
    return true;
  }
  // A count of items that take at least minItemBytes each: refused when the bytes left cannot hold them.
  bool Count(uint32_t* count, size_t minItemBytes) {
    if (!Get(count)) return false;
    // Bounds the count before anything is sized from it. With 10 bytes left and 2-byte items, a
    // count of 6 exceeds 10 / 2 = 5 and is refused. minItemBytes must not be zero.
    if (*count > (m_bytes.size() - m_pos) / minItemBytes) return m_ok = false;
    return true;
  }
  bool Text(std::u16string* text) {
    uint32_t chars = 0;
    // Each unit takes two bytes, so Count has already proven that the Raw below fits and that the
    // resize is bounded by the message.
    if (!Count(&chars, sizeof(char16_t))) return false;
    text->resize(chars);
    return Raw(text->data(), chars * sizeof(char16_t));
  }
  bool Bstr(BSTR* text) {
    *text = nullptr;
    uint32_t bytes = 0;
    if (!Get(&bytes)) return false;
    // Checked before the bounds, since the sentinel is followed by no bytes.
    if (bytes == kNullBstr) return true;
    if (bytes > m_bytes.size() - m_pos) return m_ok = false;
    *text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_bytes.data() + m_pos), bytes);
    // A failed allocation fails the reader and leaves m_pos where it was.
    if (!*text) return m_ok = false;
    m_pos += bytes;
    return true;
  }
  bool Variant(VARIANT* v) {
    // Frees whatever *v held, so v must be initialised. vt is set only after the value has been
    // read, so a failed read leaves v empty.
    VariantClear(v);
    uint16_t vt = 0;
    if (!Get(&vt)) return false;
    if (vt == VT_BSTR) {
      BSTR text = nullptr;
      if (!Bstr(&text)) return false;
      v->vt = VT_BSTR;
      v->bstrVal = text;
      return true;
    }
    const int size = ValueSize(vt);
    if (size < 0) return m_ok = false;
    // Zeroed so that a value shorter than eight bytes leaves no stale high bytes.
    v->llVal = 0;
    if (!Raw(&v->llVal, static_cast<size_t>(size))) return false;
    v->vt = vt;
    return true;
  }

 private:
  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
  bool m_ok = true;
};

// Zeroing after the frees means a second call, or the destructor after one, frees nothing twice.
void FreeExcepInfo(EXCEPINFO& e) {
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrDescription);
  SysFreeString(e.bstrHelpFile);
  e = EXCEPINFO{};
}

// Kinds 1 to 4. Anything else, 0 included, makes DecodeRequest return before its switch.
bool ValidKind(uint8_t kind) { return kind >= uint8_t(Kind::Activate) && kind <= uint8_t(Kind::Release); }

}  // namespace

// Only the EXCEPINFO strings need this; result frees itself through COwnedVariant.
CReply::~CReply() { FreeExcepInfo(excepInfo); }

// Writes the kind byte, then that kind's fields in exactly the order DecodeRequest reads them, so
// the two must change together. A refused argument returns with *pOut partly written.
HRESULT EncodeRequest(const CRequest& request, std::vector<uint8_t>* pOut) {
  CWriter w(pOut);
  w.Put<uint8_t>(static_cast<uint8_t>(request.kind));
  switch (request.kind) {
    case Kind::Activate:
      w.Put(request.clsid);
      w.Put(request.iid);
      break;
    case Kind::GetIDsOfNames:
      w.Put(request.object);
      w.Put(request.iid);
      w.Put(request.lcid);
      w.Put<uint32_t>(static_cast<uint32_t>(request.names.size()));
      for (const std::u16string& name : request.names) w.Text(name);
      break;
    case Kind::Invoke:
      w.Put(request.object);
      w.Put(request.dispid);
      w.Put(request.iid);
      w.Put(request.lcid);
      w.Put(request.flags);
      w.Put<uint32_t>(static_cast<uint32_t>(request.args.size()));
      for (const COwnedVariant& arg : request.args) {
        HRESULT hr = w.Variant(arg.value);
        if (FAILED(hr)) return hr;
      }
      w.Put<uint32_t>(static_cast<uint32_t>(request.named.size()));
      for (DISPID id : request.named) w.Put(id);
      // Booleans go out as single 0/1 bytes, which is what CReader::Flag accepts.
      w.Put<uint8_t>(request.wantResult);
      w.Put<uint8_t>(request.wantExcepInfo);
      break;
    case Kind::Release:
      w.Put(request.object);
      break;
  }
  return S_OK;
}

// Only the reads that size a vector are checked at once. Any other short read fails the reader,
// and AtEnd then returns false.
bool DecodeRequest(std::span<const uint8_t> bytes, CRequest* pRequest) {
  CRequest& r = *pRequest;
  CReader in(bytes);
  uint8_t kind = 0;
  if (!in.Get(&kind) || !ValidKind(kind)) return false;
  r.kind = static_cast<Kind>(kind);
  uint32_t count = 0;
  switch (r.kind) {
    case Kind::Activate:
      in.Get(&r.clsid);
      in.Get(&r.iid);
      break;
    case Kind::GetIDsOfNames:
      in.Get(&r.object);
      in.Get(&r.iid);
      in.Get(&r.lcid);
      // Each name takes at least its 4-byte length.
      if (!in.Count(&count, sizeof(uint32_t))) return false;
      r.names.resize(count);
      for (std::u16string& name : r.names)
        if (!in.Text(&name)) return false;
      break;
    case Kind::Invoke:
      in.Get(&r.object);
      in.Get(&r.dispid);
      in.Get(&r.iid);
      in.Get(&r.lcid);
      in.Get(&r.flags);
      // Each argument takes at least its 2-byte type.
      if (!in.Count(&count, sizeof(uint16_t))) return false;
      // Arguments are added one at a time, so any already decoded stay owned by the vector and are
      // freed if a later one fails.
      r.args.clear();
      r.args.reserve(count);
      for (uint32_t i = 0; i < count; i++) {
        r.args.emplace_back();
        if (!in.Variant(&r.args.back().value)) return false;
      }
      if (!in.Count(&count, sizeof(DISPID))) return false;
      r.named.resize(count);
      for (DISPID& id : r.named) in.Get(&id);
      in.Flag(&r.wantResult);
      in.Flag(&r.wantExcepInfo);
      break;
    case Kind::Release:
      in.Get(&r.object);
      break;
  }
  return in.AtEnd();
}

// A reply carries no kind. The caller passes the request's kind, and DecodeReply must be given the
// same kind.
HRESULT EncodeReply(Kind kind, const CReply& reply, std::vector<uint8_t>* pOut) {
  CWriter w(pOut);
  w.Put(reply.hr);
  switch (kind) {
    case Kind::Activate:
      w.Put(reply.object);
      break;
    case Kind::GetIDsOfNames:
      w.Put<uint32_t>(static_cast<uint32_t>(reply.dispids.size()));
      for (DISPID id : reply.dispids) w.Put(id);
      break;
    case Kind::Invoke: {
      HRESULT hr = w.Variant(reply.result.value);
      if (FAILED(hr)) return hr;
      w.Put(reply.argErr);
      w.Put<uint8_t>(reply.hasExcepInfo);
      // The flag byte is always written; the fields follow only when it is set.
      if (reply.hasExcepInfo) {
        const EXCEPINFO& e = reply.excepInfo;
        w.Put(e.wCode);
        w.Bstr(e.bstrSource);
        w.Bstr(e.bstrDescription);
        w.Bstr(e.bstrHelpFile);
        w.Put(e.dwHelpContext);
        w.Put(e.scode);
      }
      break;
    }
    case Kind::Release:
      break;
  }
  return S_OK;
}

// Reads exactly the layout EncodeReply writes for the same kind.
bool DecodeReply(Kind kind, std::span<const uint8_t> bytes, CReply* pReply) {
  CReply& r = *pReply;
  CReader in(bytes);
  in.Get(&r.hr);
  uint32_t count = 0;
  switch (kind) {
    case Kind::Activate:
      in.Get(&r.object);
      break;
    case Kind::GetIDsOfNames:
      if (!in.Count(&count, sizeof(DISPID))) return false;
      r.dispids.resize(count);
      for (DISPID& id : r.dispids) in.Get(&id);
      break;
    case Kind::Invoke:
      in.Variant(&r.result.value);
      in.Get(&r.argErr);
      in.Flag(&r.hasExcepInfo);
      if (r.hasExcepInfo) {
        EXCEPINFO& e = r.excepInfo;
        // Frees strings left from an earlier decode into the same CReply before reading new ones.
        FreeExcepInfo(e);
        in.Get(&e.wCode);
        in.Bstr(&e.bstrSource);
        // After a failure the later strings are not read and stay null from FreeExcepInfo, so the
        // destructor frees only what was allocated.
        if (in.Ok()) in.Bstr(&e.bstrDescription);
        if (in.Ok()) in.Bstr(&e.bstrHelpFile);
        in.Get(&e.dwHelpContext);
        in.Get(&e.scode);
      }
      break;
    case Kind::Release:
      break;
  }
  return in.AtEnd();
}

// Length and payload go into one buffer sent in a loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. EINTR retries, and a send of 0 counts as failure.
bool SendMessage(int fd, std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxMessage) return false;
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  std::vector<uint8_t> framed(sizeof length + bytes.size());
  std::memcpy(framed.data(), &length, sizeof length);
  // An empty span may have no data pointer, so the copy is skipped.
  if (!bytes.empty()) std::memcpy(framed.data() + sizeof length, bytes.data(), bytes.size());
  size_t sent = 0;
  while (sent < framed.size()) {
    const ssize_t n = send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {

bool ReceiveAll(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, b + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed the stream; that fails like any error other than EINTR.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool ReceiveMessage(int fd, std::vector<uint8_t>* pBytes) {
  uint32_t length = 0;
  // The length is checked before the resize, so a bad length (above 64 << 20 bytes) cannot force a
  // large allocation.
  if (!ReceiveAll(fd, &length, sizeof length) || length > kMaxMessage) return false;
  pBytes->resize(length);
  return ReceiveAll(fd, pBytes->data(), length);
}

}  // namespace com::wire

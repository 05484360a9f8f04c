// Owning holders for tests that call COM interfaces: interface pointers and BSTRs.
#pragma once

#include <oleauto.h>

#include <string>
#include <utility>

namespace zarn::test {

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  Ptr(Ptr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~Ptr() { Reset(); }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  // Releases the held reference before handing out its address, so filling this Ptr through an
  // out-parameter never leaks the interface it held before.
  T** operator&() {
    Reset();
    return &m_p;
  }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  template <class U>
  Ptr<U> As(REFIID iid) const {
    Ptr<U> out;
    if (m_p) m_p->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
  }

 private:
  T* m_p = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const char16_t* text) : m_b(text ? SysAllocString(text) : nullptr) {}
  Bstr(const char16_t* text, UINT length) : m_b(SysAllocStringLen(text, length)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(m_b); }
  // Frees the current string first, as Ptr's operator& does, so an API that fills a BSTR* can
  // reuse this holder.
  BSTR* operator&() {
    SysFreeString(m_b);
    m_b = nullptr;
    return &m_b;
  }
  operator BSTR() const { return m_b; }
  // Copies SysStringLen characters rather than stopping at the first null, so embedded nulls
  // survive.
  std::u16string str() const { return m_b ? std::u16string(m_b, SysStringLen(m_b)) : std::u16string(); }

 private:
  BSTR m_b = nullptr;
};

// The VARIANT points at text itself, not a copy, so text must outlive it.
inline VARIANT Text(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

}  // namespace zarn::test

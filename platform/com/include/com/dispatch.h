// IDispatch for a dual interface without a type library: a table of members, each with its name, DISPID and
// a call that the table builds from the interface method itself.
//
//   static const com::DispatchMember kTransportMembers[] = {
//       com::DispMethod<&ITransport::SetFile>(u"SetFile", 1),
//       com::DispPropertyGet<&ITransport::get_Error>(u"Error", 3),
//       com::DispMethod<&ITransport::IsFileStarted>(u"IsFileStarted", 8),   // trailing pointer: [out, retval]
//   };
//   class CTransport : public com::CDispatchImpl<ITransport, kTransportMembers>, ...
//
// Parameter types map to VARTYPEs: BSTR VT_BSTR, LONG VT_I4, ULONG VT_UI4, SHORT (and so VARIANT_BOOL) VT_I2,
// USHORT VT_UI2, LONGLONG VT_I8, ULONGLONG VT_UI8, BYTE VT_UI1, FLOAT VT_R4, DOUBLE VT_R8. A trailing pointer
// to one of these is the [out, retval] value. Invoke coerces each argument with VariantChangeType.
#pragma once

#include "com/oleauto.h"

#include <array>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

namespace com {

struct DispatchMember {
  const char16_t* name;
  DISPID dispid;
  WORD kind;                 // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  const VARTYPE* params;     // [in] parameters in declaration order
  UINT paramCount;
  VARTYPE result;            // VT_EMPTY: no [out, retval] value
  // Calls the method on the interface with arguments already converted to params (declaration order).
  HRESULT (*call)(void* iface, VARIANT* args, VARIANT* result);
};

// Name lookup is case-insensitive, as in Automation; parameter names are not known (DISP_E_UNKNOWNNAME).
HRESULT DispatchGetIDsOfNames(std::span<const DispatchMember> members, REFIID riid, LPOLESTR* rgszNames,
                              UINT cNames, DISPID* rgDispId);
// IDispatch::Invoke over the table. A failing method gives DISP_E_EXCEPTION with its HRESULT in the scode of
// pExcepInfo, or, without pExcepInfo, its HRESULT. Its [out, retval] value reaches pVarResult also then, as
// a marshalled vtable call would hand back its out-parameter with a failure.
HRESULT DispatchInvoke(std::span<const DispatchMember> members, void* iface, DISPID dispIdMember, REFIID riid,
                       WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                       UINT* puArgErr);

namespace detail {

template <class T>
struct DispType;
#define ZARN_DISP_TYPE(Type, Vt, Member)                             \
  template <>                                                        \
  struct DispType<Type> {                                            \
    static constexpr VARTYPE vt = Vt;                                \
    static Type Get(const VARIANT& v) { return v.Member; }           \
    static void Set(VARIANT& v, Type x) { v.vt = Vt, v.Member = x; } \
  }
ZARN_DISP_TYPE(BSTR, VT_BSTR, bstrVal);
ZARN_DISP_TYPE(LONG, VT_I4, lVal);
ZARN_DISP_TYPE(ULONG, VT_UI4, ulVal);
ZARN_DISP_TYPE(SHORT, VT_I2, iVal);
ZARN_DISP_TYPE(USHORT, VT_UI2, uiVal);
ZARN_DISP_TYPE(LONGLONG, VT_I8, llVal);
ZARN_DISP_TYPE(ULONGLONG, VT_UI8, ullVal);
ZARN_DISP_TYPE(BYTE, VT_UI1, bVal);
ZARN_DISP_TYPE(FLOAT, VT_R4, fltVal);
ZARN_DISP_TYPE(DOUBLE, VT_R8, dblVal);
#undef ZARN_DISP_TYPE

template <class T>
concept DispValue = requires { DispType<T>::vt; };

// A trailing pointer to a value type (LONG*, BSTR*) is the [out, retval]; a BSTR itself is an [in] value.
template <class T>
constexpr bool IsRetval = std::is_pointer_v<T> && DispValue<std::remove_pointer_t<T>>;

template <auto Method, class I, class... A>
struct CDispatchThunk {
  using Args = std::tuple<A...>;
  static constexpr size_t kCount = sizeof...(A);
  static constexpr bool kRetval = [] {
    if constexpr (kCount == 0)
      return false;
    else
      return IsRetval<std::tuple_element_t<kCount - 1, Args>>;
  }();
  static constexpr size_t kIn = kRetval ? kCount - 1 : kCount;

  template <size_t... K>
  static constexpr std::array<VARTYPE, kIn + 1> ParamTypes(std::index_sequence<K...>) {
    return {DispType<std::tuple_element_t<K, Args>>::vt..., VT_EMPTY};
  }
  static constexpr std::array<VARTYPE, kIn + 1> kParams = ParamTypes(std::make_index_sequence<kIn>());

  static constexpr VARTYPE ResultType() {
    if constexpr (kRetval)
      return DispType<std::remove_pointer_t<std::tuple_element_t<kCount - 1, Args>>>::vt;
    else
      return VT_EMPTY;
  }

  template <size_t... K>
  static HRESULT CallWith(void* iface, VARIANT* args, VARIANT* result, std::index_sequence<K...>) {
    I* object = static_cast<I*>(iface);
    if constexpr (kRetval) {
      using R = std::remove_pointer_t<std::tuple_element_t<kCount - 1, Args>>;
      R value{};
      HRESULT hr = (object->*Method)(DispType<std::tuple_element_t<K, Args>>::Get(args[K])..., &value);
      DispType<R>::Set(*result, value);   // also on failure: some methods answer a value with their failure
      return hr;
    } else {
      (void)args, (void)result;
      return (object->*Method)(DispType<std::tuple_element_t<K, Args>>::Get(args[K])...);
    }
  }
  static HRESULT Call(void* iface, VARIANT* args, VARIANT* result) {
    return CallWith(iface, args, result, std::make_index_sequence<kIn>());
  }
};

template <auto Method, class I, class... A>
constexpr DispatchMember MakeMember(HRESULT (STDMETHODCALLTYPE I::*)(A...), const char16_t* name, DISPID dispid,
                                    WORD kind) {
  using Thunk = CDispatchThunk<Method, I, A...>;
  return {name, dispid, kind, Thunk::kParams.data(), static_cast<UINT>(Thunk::kIn), Thunk::ResultType(),
          &Thunk::Call};
}

}  // namespace detail

template <auto Method>
constexpr DispatchMember DispMethod(const char16_t* name, DISPID dispid) {
  return detail::MakeMember<Method>(Method, name, dispid, DISPATCH_METHOD);
}
template <auto Method>
constexpr DispatchMember DispPropertyGet(const char16_t* name, DISPID dispid) {
  return detail::MakeMember<Method>(Method, name, dispid, DISPATCH_PROPERTYGET);
}
template <auto Method>
constexpr DispatchMember DispPropertyPut(const char16_t* name, DISPID dispid) {
  return detail::MakeMember<Method>(Method, name, dispid, DISPATCH_PROPERTYPUT);
}

// The table of a dual interface with no members of its own.
inline constexpr std::array<DispatchMember, 0> kNoDispatchMembers{};

// The answers of an IDispatch without type information: a count of 0, and no type information at any index.
HRESULT DispatchTypeInfoCount(UINT* pctinfo);
HRESULT DispatchTypeInfo(ITypeInfo** ppTInfo);

// IDispatch's four methods for a dual Interface whose members are listed in Members (an array with static
// storage). There is no type information: GetTypeInfoCount gives 0.
template <class Interface, const auto& Members>
class CDispatchImpl : public Interface {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return DispatchTypeInfoCount(pctinfo); }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override { return DispatchTypeInfo(ppTInfo); }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                             DISPID* rgDispId) override {
    return DispatchGetIDsOfNames(std::span<const DispatchMember>(Members), riid, rgszNames, cNames, rgDispId);
  }
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return DispatchInvoke(std::span<const DispatchMember>(Members), static_cast<Interface*>(this), dispIdMember,
                          riid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }
};

}  // namespace com

#pragma once
// Late-bound COM automation (Windows only): owners for BSTR, VARIANT and
// IDispatch, and calls by member name through GetIDsOfNames/Invoke.
//
// A failing call throws ComCallError with the HRESULT, the member and the
// description the server gave (EXCEPINFO), so callers can type it.
#include <windows.h>
#include <oleauto.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::com {

class Bstr {
 public:
  explicit Bstr(const std::string& utf8);
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR release() {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }

 private:
  BSTR b_ = nullptr;
};

std::string text_of_bstr(BSTR b);

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(long long value);  // VT_I4 when it fits, else VT_I8
  Variant(int value) : Variant(static_cast<long long>(value)) {}
  Variant(bool value);
  Variant(const std::string& utf8);
  Variant(const char* utf8) : Variant(std::string(utf8)) {}
  Variant(IDispatch* object);  // takes a new reference

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  // Conversions as Automation makes them; Empty and Null give "" / 0 / false.
  // Throw ComCallError (DISP_E_TYPEMISMATCH) when the value does not convert.
  std::string text() const;
  long long integer() const;
  bool boolean() const;
  // The object held (VT_DISPATCH), with a new reference; throws when none.
  IDispatch* dispatch() const;

 private:
  VARIANT v_;
};

class ComCallError : public std::runtime_error {
 public:
  ComCallError(HRESULT hr, HRESULT scode, std::string member, std::string description);
  HRESULT hresult;  // what Invoke (or the call) returned
  HRESULT scode;    // the server's own code (EXCEPINFO), else hresult
  std::string member;
  std::string description;  // the server's text, or the system's for the code
};

// The system's text for an HRESULT ("" when it has none).
std::string system_message(HRESULT hr);
// "0x80020009"
std::string hex_code(HRESULT hr);

class Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(IDispatch* owned) : p_(owned) {}  // takes the reference given
  Dispatch(const Dispatch& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Dispatch(Dispatch&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Dispatch& operator=(Dispatch other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Dispatch() {
    if (p_) p_->Release();
  }
  IDispatch* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Property read or method call (DISPATCH_PROPERTYGET | DISPATCH_METHOD).
  Variant get(const char* member, const std::vector<Variant>& args = {}) const;
  // Method call.
  Variant call(const char* member, const std::vector<Variant>& args = {}) const;
  // Property write.
  void put(const char* member, const Variant& value) const;
  // A property or method that gives an object.
  Dispatch object(const char* member, const std::vector<Variant>& args = {}) const;

 private:
  Variant invoke(const char* member, WORD flags, const std::vector<Variant>& args) const;
  IDispatch* p_ = nullptr;
};

}  // namespace tarnwick::com

#include "tarnwick/common/com_dispatch_windows.hpp"

#include <cstdio>

#include "tarnwick/common/windows_text.hpp"

namespace tarnwick::com {

Bstr::Bstr(const std::string& utf8) {
  const std::wstring w = wide_from_utf8(utf8);
  b_ = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string text_of_bstr(BSTR b) { return b ? utf8_from_wide(std::wstring_view(b, SysStringLen(b))) : std::string(); }

Variant::Variant(const Variant& other) {
  VariantInit(&v_);
  VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    VariantClear(&v_);
    VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
  }
  return *this;
}

Variant::Variant(long long value) {
  VariantInit(&v_);
  if (value >= INT32_MIN && value <= INT32_MAX) {
    v_.vt = VT_I4;
    v_.lVal = static_cast<LONG>(value);
  } else {
    v_.vt = VT_I8;
    v_.llVal = value;
  }
}

Variant::Variant(bool value) {
  VariantInit(&v_);
  v_.vt = VT_BOOL;
  v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant::Variant(const std::string& utf8) {
  VariantInit(&v_);
  v_.vt = VT_BSTR;
  v_.bstrVal = Bstr(utf8).release();
}

Variant::Variant(IDispatch* object) {
  VariantInit(&v_);
  v_.vt = VT_DISPATCH;
  v_.pdispVal = object;
  if (object) object->AddRef();
}

namespace {

bool is_nothing(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

void convert(const VARIANT& from, VARIANT& to, VARTYPE type) {
  const HRESULT hr = VariantChangeType(&to, const_cast<VARIANT*>(&from), 0, type);
  if (FAILED(hr)) throw ComCallError(hr, hr, "(conversion)", "Type de valeur inattendu");
}

}  // namespace

std::string Variant::text() const {
  if (is_nothing(v_)) return {};
  if (v_.vt == VT_BSTR) return text_of_bstr(v_.bstrVal);
  Variant out;
  convert(v_, out.v_, VT_BSTR);
  return text_of_bstr(out.v_.bstrVal);
}

long long Variant::integer() const {
  if (is_nothing(v_)) return 0;
  Variant out;
  convert(v_, out.v_, VT_I8);
  return out.v_.llVal;
}

bool Variant::boolean() const {
  if (is_nothing(v_)) return false;
  Variant out;
  convert(v_, out.v_, VT_BOOL);
  return out.v_.boolVal != VARIANT_FALSE;
}

IDispatch* Variant::dispatch() const {
  if ((v_.vt == VT_DISPATCH || v_.vt == VT_UNKNOWN) && v_.punkVal) {
    IDispatch* d = nullptr;
    if (SUCCEEDED(v_.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) return d;
  }
  throw ComCallError(DISP_E_TYPEMISMATCH, DISP_E_TYPEMISMATCH, "(objet)", "L'objet attendu est absent");
}

std::string system_message(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? utf8_from_wide(std::wstring_view(buffer, n)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string hex_code(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
  return b;
}

ComCallError::ComCallError(HRESULT hr, HRESULT code, std::string name, std::string text)
    : std::runtime_error(text.empty() ? "Erreur COM " + hex_code(code) + " sur " + name : text),
      hresult(hr),
      scode(code),
      member(std::move(name)),
      description(std::move(text)) {}

Variant Dispatch::invoke(const char* member, WORD flags, const std::vector<Variant>& args) const {
  if (!p_) throw ComCallError(E_POINTER, E_POINTER, member, "Objet COM absent");
  std::wstring name = wide_from_utf8(member);
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  HRESULT hr = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw ComCallError(hr, hr, member, system_message(hr));

  // Invoke takes the arguments last first.
  std::vector<VARIANT> reversed;
  reversed.reserve(args.size());
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPPARAMS params{};
  params.cArgs = static_cast<UINT>(reversed.size());
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  DISPID put_id = DISPID_PROPERTYPUT;
  if (flags & DISPATCH_PROPERTYPUT) {
    params.cNamedArgs = 1;
    params.rgdispidNamedArgs = &put_id;
  }
  Variant result;
  EXCEPINFO info{};
  UINT bad_argument = 0;
  hr = p_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.get(), &info, &bad_argument);
  if (SUCCEEDED(hr)) return result;
  if (hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    std::string description = text_of_bstr(info.bstrDescription);
    HRESULT code = info.scode ? info.scode : (info.wCode ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, info.wCode) : hr);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    if (description.empty()) description = system_message(code);
    throw ComCallError(hr, code, member, description);
  }
  throw ComCallError(hr, hr, member, system_message(hr));
}

Variant Dispatch::get(const char* member, const std::vector<Variant>& args) const {
  return invoke(member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}

Variant Dispatch::call(const char* member, const std::vector<Variant>& args) const {
  return invoke(member, DISPATCH_METHOD, args);
}

void Dispatch::put(const char* member, const Variant& value) const { invoke(member, DISPATCH_PROPERTYPUT, {value}); }

Dispatch Dispatch::object(const char* member, const std::vector<Variant>& args) const {
  return Dispatch(get(member, args).dispatch());
}

}  // namespace tarnwick::com

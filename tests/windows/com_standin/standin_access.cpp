// A stand-in for Microsoft Access's automation server, for the tests of the
// COM backend under Wine (never shipped). It is a COM local server that the
// tests register under the Access.Application ProgID; through IDispatch it
// serves the part of Access's object model the extraction reads, with the
// content, faults and delays of the scripted backend's scripts, so that one
// scripted database gives the same records through both backends.
//
//   standin_access.exe --register <scripts folder>   (HKLM\Software\Classes)
//   standin_access.exe --unregister
//   standin_access.exe --scripts <folder> -Embedding (started by COM)
//
// Its main window (hWndAccessApp) is a message-only window, as good as
// Access's own for finding the server's process.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/common/com_dispatch_windows.hpp"
#include "tarnwick/common/windows_text.hpp"
#include "tarnwick/parsing/access/scripted_backend.hpp"

namespace {

using namespace tarnwick;
using com::Variant;

// {6E1F0C52-7A3B-4C8D-9E21-5B0A4D7C3F18}
const CLSID CLSID_STANDIN = {0x6e1f0c52, 0x7a3b, 0x4c8d, {0x9e, 0x21, 0x5b, 0x0a, 0x4d, 0x7c, 0x3f, 0x18}};
// Must spell the same GUID as CLSID_STANDIN: registration writes this text, while serve()
// registers the binary form. If they differed, COM would start the program and wait for a class
// that it does not announce.
const wchar_t* const CLSID_TEXT = L"{6E1F0C52-7A3B-4C8D-9E21-5B0A4D7C3F18}";
const wchar_t* const PROGID = L"Access.Application";

using Args = std::vector<const VARIANT*>;  // in the caller's order
using Handler = std::function<Variant(const Args&)>;

// Gives an owned copy of argument i, counted from 0. A missing argument becomes an
// AutomationError, which Invoke reports to the client, instead of a read past the end of the
// vector.
Variant arg(const Args& args, size_t i) {
  if (i >= args.size()) throw access::AutomationError("Argument manquant");
  Variant copy;
  // VariantCopy duplicates strings and adds a reference to objects, so the copy does not depend on
  // the caller's DISPPARAMS. The cast only satisfies the signature; the source is read, not
  // changed.
  VariantCopy(copy.get(), const_cast<VARIANT*>(args[i]));
  return copy;
}
std::string text_arg(const Args& args, size_t i) { return arg(args, i).text(); }
long long int_arg(const Args& args, size_t i) { return arg(args, i).integer(); }

// Both strings pass to the client, which by the rules of IDispatch frees them; hence release(). A
// null info means that the client did not ask for details.
void fill_exception(EXCEPINFO* info, HRESULT scode, const std::string& text) {
  if (!info) return;
  *info = EXCEPINFO{};
  info->scode = scode;
  info->bstrSource = com::Bstr("Microsoft Access").release();
  info->bstrDescription = com::Bstr(text).release();
}

// An automation object whose members are handlers, looked up by name
// without regard to case, as Access's are.
class DispObject final : public IDispatch {
 public:
  // The callback runs just before the object is deleted. The application object uses it to end the
  // message loop when its client lets go without calling Quit.
  explicit DispObject(std::function<void()> on_last_release = {}) : on_last_release_(std::move(on_last_release)) {}

  // The position in members_ fixes the member's DISPID, so members are added before the object is
  // handed out and none is removed. If a name were added twice, GetIDsOfNames would give the later
  // one.
  DispObject& on(const wchar_t* name, Handler handler) {
    members_.emplace_back(name, std::move(handler));
    return *this;
  }

  // Both interfaces give the same pointer, as COM's identity rule asks, and the reference added
  // here belongs to the caller.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local variable because refs_ no longer exists after the delete.
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) {
      if (on_last_release_) on_last_release_();
      delete this;
    }
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // No type information is offered, so clients have to bind late, through GetIDsOfNames and
    // Invoke.
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // A DISPID is the member's index plus one, which keeps clear of 0 (DISPID_VALUE) and -1
  // (DISPID_UNKNOWN): on a collection, Count is 1 and Item is 2. names[0] is the member and the
  // rest are named arguments, which are not supported, so a count above 1 gives DISP_E_UNKNOWNNAME
  // even when the member exists.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count == 0) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (UINT n = 0; n < count; ++n) ids[n] = DISPID_UNKNOWN;
    for (size_t i = 0; i < members_.size(); ++i)
      if (_wcsicmp(members_[i].first.c_str(), names[0]) == 0) ids[0] = static_cast<DISPID>(i + 1);
    if (ids[0] == DISPID_UNKNOWN || count > 1) result = DISP_E_UNKNOWNNAME;
    return result;
  }
  // The call flags are ignored: a method call, a property read and a property write reach the same
  // handler, which tells a write by its argument. C++ exceptions derived from std::exception are
  // turned into EXCEPINFO here, because they must not cross the COM boundary.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT*) override {
    if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
    Args args;
    // Automation passes arguments last first. With three of them the loop pushes rgvarg[2],
    // rgvarg[1], rgvarg[0], which restores the caller's order.
    if (params)
      for (UINT i = params->cArgs; i > 0; --i) args.push_back(&params->rgvarg[i - 1]);
    try {
      Variant value = members_[static_cast<size_t>(id - 1)].second(args);
      // A client may pass no result when it discards the value. Otherwise the VARIANT counts as
      // uninitialised, and VariantCopy would clear whatever it held, so VariantInit comes first.
      if (result) {
        VariantInit(result);
        VariantCopy(result, value.get());
      }
      return S_OK;
    } catch (const access::AutomationError& e) {
      fill_exception(info, static_cast<HRESULT>(0x800A0BEAL), e.what());  // Access's own errors
    } catch (const access::OsError& e) {
      // Gives 0x8007001D, so that a failure of the system can be told from one of Access's own
      // errors by its scode.
      fill_exception(info, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), e.what());
    } catch (const std::exception& e) {
      fill_exception(info, E_FAIL, e.what());
    }
    // This code is what tells the client to read EXCEPINFO; the scode inside carries the real
    // cause.
    return DISP_E_EXCEPTION;
  }

 private:
  // Private, so that Release is the one way to destroy an object and none can live on the stack.
  ~DispObject() = default;
  // The creator starts with one reference and must give it up, as value_of and
  // Factory::CreateInstance do.
  LONG refs_ = 1;
  std::vector<std::pair<std::wstring, Handler>> members_;
  std::function<void()> on_last_release_;
};

// A new object as a value (the value holds the only reference).
Variant value_of(DispObject* object) {
  Variant v(static_cast<IDispatch*>(object));
  // Gives up the creation reference: the count goes from 1 to 2 with the Variant's own, then back
  // to 1. Without this the object would never be deleted.
  object->Release();
  return v;
}
Variant nothing() { return Variant(); }

template <class T>
using Wrap = std::function<DispObject*(std::shared_ptr<T>)>;

// base is the index that clients use for the first item: 0 for most collections here, 1 for
// VBComponents, where Item(1) asks for c->Item(0). The index is not checked here. T is spelled out
// at the calls because it cannot be deduced from a plain function name through std::function.
template <class T>
DispObject* collection(std::shared_ptr<access::Collection<T>> c, long long base, Wrap<T> wrap) {
  auto* o = new DispObject;
  o->on(L"Count", [c](const Args&) { return Variant(c->Count()); });
  o->on(L"Item", [c, base, wrap](const Args& a) { return value_of(wrap(c->Item(int_arg(a, 0) - base))); });
  return o;
}

// Like the wrappers below, it caches nothing: a property read calls the scripted object at that
// moment, so a fault scripted for it comes out of that very read. The captured shared_ptr keeps
// the scripted object alive after the client has released its parent.
DispObject* field(std::shared_ptr<access::Field> f) {
  auto* o = new DispObject;
  o->on(L"Name", [f](const Args&) { return Variant(f->Name()); });
  o->on(L"Type", [f](const Args&) { return Variant(f->Type()); });
  o->on(L"Size", [f](const Args&) { return Variant(f->Size()); });
  o->on(L"Required", [f](const Args&) { return Variant(f->Required()); });
  return o;
}

DispObject* tabledef(std::shared_ptr<access::TableDef> t) {
  auto* o = new DispObject;
  o->on(L"Name", [t](const Args&) { return Variant(t->Name()); });
  o->on(L"Connect", [t](const Args&) { return Variant(t->Connect()); });
  o->on(L"SourceTableName", [t](const Args&) { return Variant(t->SourceTableName()); });
  o->on(L"Fields", [t](const Args&) { return value_of(collection<access::Field>(t->Fields(), 0, field)); });
  return o;
}

DispObject* querydef(std::shared_ptr<access::QueryDef> q) {
  auto* o = new DispObject;
  o->on(L"Name", [q](const Args&) { return Variant(q->Name()); });
  o->on(L"SQL", [q](const Args&) { return Variant(q->SQL()); });
  return o;
}

DispObject* relation_field(std::shared_ptr<access::RelationField> f) {
  auto* o = new DispObject;
  o->on(L"Name", [f](const Args&) { return Variant(f->Name()); });
  o->on(L"ForeignName", [f](const Args&) { return Variant(f->ForeignName()); });
  return o;
}

DispObject* relation(std::shared_ptr<access::Relation> r) {
  auto* o = new DispObject;
  o->on(L"Name", [r](const Args&) { return Variant(r->Name()); });
  o->on(L"Table", [r](const Args&) { return Variant(r->Table()); });
  o->on(L"ForeignTable", [r](const Args&) { return Variant(r->ForeignTable()); });
  o->on(L"Fields",
        [r](const Args&) { return value_of(collection<access::RelationField>(r->Fields(), 0, relation_field)); });
  return o;
}

DispObject* database(std::shared_ptr<access::Database> db) {
  auto* o = new DispObject;
  o->on(L"QueryDefs", [db](const Args&) { return value_of(collection<access::QueryDef>(db->QueryDefs(), 0, querydef)); });
  o->on(L"Relations", [db](const Args&) { return value_of(collection<access::Relation>(db->Relations(), 0, relation)); });
  o->on(L"TableDefs", [db](const Args&) { return value_of(collection<access::TableDef>(db->TableDefs(), 0, tabledef)); });
  return o;
}

DispObject* component(std::shared_ptr<access::VBComponent> c) {
  auto* o = new DispObject;
  o->on(L"Name", [c](const Args&) { return Variant(c->Name()); });
  o->on(L"Type", [c](const Args&) { return Variant(c->Type()); });
  o->on(L"CodeModule", [c](const Args&) {
    // Fetched once for each read of CodeModule and shared by both handlers, so the line count and
    // the text come from the same module.
    auto m = c->CodeModule();
    auto* cm = new DispObject;
    cm->on(L"CountOfLines", [m](const Args&) { return Variant(m->CountOfLines()); });
    // First line and number of lines go through unchanged; no base is subtracted, unlike the index
    // of a collection.
    cm->on(L"Lines", [m](const Args& a) { return Variant(m->Lines(int_arg(a, 0), int_arg(a, 1))); });
    return value_of(cm);
  });
  return o;
}

DispObject* access_object(std::shared_ptr<access::AccessObject> a) {
  auto* o = new DispObject;
  o->on(L"Name", [a](const Args&) { return Variant(a->Name()); });
  return o;
}

DispObject* control(std::shared_ptr<access::Control> c) {
  auto* o = new DispObject;
  o->on(L"Name", [c](const Args&) { return Variant(c->Name()); });
  o->on(L"ControlType", [c](const Args&) { return Variant(c->ControlType()); });
  o->on(L"ControlSource", [c](const Args&) { return Variant(c->ControlSource()); });
  return o;
}

// Serves reports too, since the scripted Reports also gives something that this function accepts.
DispObject* form(std::shared_ptr<access::Form> f) {
  auto* o = new DispObject;
  o->on(L"RecordSource", [f](const Args&) { return Variant(f->RecordSource()); });
  o->on(L"Controls", [f](const Args&) { return value_of(collection<access::Control>(f->Controls(), 0, control)); });
  return o;
}

// The application: settings made before a database is opened are kept and
// handed to the scripted application, which exists once the database's
// script is known.
struct AppState {
  std::unique_ptr<access::ScriptedBackend> backend;
  // Null until OpenCurrentDatabase has launched it; closing the database does not reset it.
  std::shared_ptr<access::Application> app;
  bool visible = true;
  long long security = 1;
  HWND window = nullptr;

  // The guard for members that need a database: before the first opening they fail with an
  // automation error instead of using a null pointer. CloseCurrentDatabase and Quit test app
  // themselves, because they are accepted without a database.
  access::Application& open() {
    if (!app) throw access::AutomationError("Aucune base de données n'est ouverte.");
    return *app;
  }
};

// The handlers share one AppState through st. The process ends with Quit or with the last release
// of this object, whichever comes first: both post WM_QUIT to the loop in serve(). That works
// because calls run on the thread that pumps the messages.
DispObject* application(std::shared_ptr<AppState> st) {
  auto* o = new DispObject([] { PostQuitMessage(0); });
  o->on(L"hWndAccessApp", [st](const Args&) { return Variant(static_cast<long long>(reinterpret_cast<intptr_t>(st->window))); });
  o->on(L"Visible", [st](const Args& a) {
    // An argument means a write. Automation writes True as -1, hence the comparison with 0 rather
    // than with 1.
    if (!a.empty()) st->visible = int_arg(a, 0) != 0;
    return Variant(st->visible);
  });
  // Accepted and ignored, so that a client setting it does not get an error.
  o->on(L"UserControl", [](const Args&) { return nothing(); });
  o->on(L"AutomationSecurity", [st](const Args& a) {
    if (!a.empty()) st->security = int_arg(a, 0);
    return Variant(st->security);
  });
  o->on(L"OpenCurrentDatabase", [st](const Args& a) {
    const std::string path = text_arg(a, 0);
    // The password is the third argument; the second, Access's exclusive flag, is not read. With
    // one or two arguments the password is empty.
    const std::string password = a.size() > 2 ? text_arg(a, 2) : std::string();
    st->app = st->backend->launch({path});
    // The kept settings go in before the opening, since Access applies the security level to the
    // database it is about to open.
    st->app->SetVisible(st->visible);
    st->app->SetAutomationSecurity(st->security);
    st->app->OpenCurrentDatabase(path, password);
    return nothing();
  });
  o->on(L"CurrentDb", [st](const Args&) { return value_of(database(st->open().CurrentDb())); });
  o->on(L"SaveAsText", [st](const Args& a) {
    st->open().SaveAsText(int_arg(a, 0), text_arg(a, 1), text_arg(a, 2));
    return nothing();
  });
  o->on(L"CloseCurrentDatabase", [st](const Args&) {
    if (st->app) st->app->CloseCurrentDatabase();
    return nothing();
  });
  o->on(L"Quit", [st](const Args&) {
    if (st->app) st->app->Quit();
    // Posting lets this call return its reply before the loop ends. If app->Quit() throws, this
    // line is not reached and the server lives on until its client releases it.
    PostQuitMessage(0);
    return nothing();
  });
  o->on(L"VBE", [st](const Args&) {
    auto vbe = st->open().VBE();
    auto* v = new DispObject;
    v->on(L"ActiveVBProject", [vbe](const Args&) {
      auto project = vbe->ActiveVBProject();
      auto* p = new DispObject;
      p->on(L"VBComponents", [project](const Args&) {
        // The VBE object model counts from 1, unlike the other collections here.
        return value_of(collection<access::VBComponent>(project->VBComponents(), 1, component));
      });
      return value_of(p);
    });
    return value_of(v);
  });
  o->on(L"CurrentProject", [st](const Args&) {
    auto project = st->open().CurrentProject();
    auto* p = new DispObject;
    p->on(L"AllForms", [project](const Args&) { return value_of(collection<access::AccessObject>(project->AllForms(), 0, access_object)); });
    p->on(L"AllReports", [project](const Args&) { return value_of(collection<access::AccessObject>(project->AllReports(), 0, access_object)); });
    p->on(L"AllMacros", [project](const Args&) { return value_of(collection<access::AccessObject>(project->AllMacros(), 0, access_object)); });
    return value_of(p);
  });
  o->on(L"DoCmd", [st](const Args&) {
    auto cmd = st->open().DoCmd();
    auto* d = new DispObject;
    d->on(L"OpenForm", [cmd](const Args& a) {
      cmd->OpenForm(text_arg(a, 0), int_arg(a, 1));
      return nothing();
    });
    d->on(L"OpenReport", [cmd](const Args& a) {
      cmd->OpenReport(text_arg(a, 0), int_arg(a, 1));
      return nothing();
    });
    d->on(L"Close", [cmd](const Args& a) {
      // Close takes the object type first and then the name, the reverse of OpenForm and
      // OpenReport, whose name comes first.
      cmd->Close(int_arg(a, 0), text_arg(a, 1));
      return nothing();
    });
    return value_of(d);
  });
  o->on(L"Forms", [st](const Args&) {
    auto* forms = new DispObject;
    // Looked up by name, not by position, and only when Item is called, so a form opened after the
    // client read Forms is still found.
    forms->on(L"Item", [st](const Args& a) { return value_of(form(st->open().Forms(text_arg(a, 0)))); });
    return value_of(forms);
  });
  o->on(L"Reports", [st](const Args&) {
    auto* reports = new DispObject;
    reports->on(L"Item", [st](const Args& a) { return value_of(form(st->open().Reports(text_arg(a, 0)))); });
    return value_of(reports);
  });
  return o;
}

// One application per process, as Access registers its class.
class Factory final : public IClassFactory {
 public:
  Factory(std::string scripts, HWND window) : scripts_(std::move(scripts)), window_(window) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the factory is a static object of serve() and is never
  // deleted; this is also why QueryInterface does not add a reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto st = std::make_shared<AppState>();
    try {
      // Loaded before used is set: a folder that cannot be read leaves the class registered, and a
      // later client can try again.
      st->backend = access::ScriptedBackend::from_folder(scripts_);
    } catch (const std::exception&) {
      return E_FAIL;
    }
    st->window = window_;
    // One instance per process, as Access: the class is withdrawn at once,
    // so that the next client starts a server of its own (Wine does not
    // withdraw it for REGCLS_SINGLEUSE).
    if (used) return CO_E_SERVER_STOPPING;  // a client that came in before the class was withdrawn
    used = true;
    if (cookie) {
      CoRevokeClassObject(cookie);
      // A zero cookie tells serve() that there is nothing left to revoke.
      cookie = 0;
    }
    DispObject* app = application(st);
    // The client's reference is added to the creation reference, which the next line drops,
    // leaving 1. If the interface is refused, that release deletes the object and its callback
    // ends the server.
    const HRESULT hr = app->QueryInterface(riid, out);
    app->Release();
    return hr;
  }
  DWORD cookie = 0;
  bool used = false;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::string scripts_;
  HWND window_;
};

// Creates the key if it is missing. A null name stands for the key's default value, which is where
// COM looks for the entries written here.
bool set_value(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS) return false;
  // The size is in bytes and includes the final null: "Access.Application" has 18 characters, so
  // (18 + 1) * 2 = 38.
  const LONG rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

int register_server(const std::wstring& folder) {
  // The server starts in another folder: keep the scripts' full path.
  wchar_t full[MAX_PATH];
  const std::wstring scripts = GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr) ? full : folder;
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::wstring classes = L"Software\\Classes\\";
  const std::wstring clsid_key = classes + L"CLSID\\" + CLSID_TEXT;
  // COM goes from the ProgID to the CLSID and from there to the LocalServer32 command, whose paths
  // are quoted because they may contain spaces. The chain stops at the first failure and leaves
  // the values already written.
  const bool ok =
      set_value(HKEY_LOCAL_MACHINE, classes + PROGID + L"\\CLSID", nullptr, CLSID_TEXT) &&
      set_value(HKEY_LOCAL_MACHINE, clsid_key, nullptr, L"Stand-in Microsoft Access (tests)") &&
      set_value(HKEY_LOCAL_MACHINE, clsid_key + L"\\ProgID", nullptr, PROGID) &&
      set_value(HKEY_LOCAL_MACHINE, clsid_key + L"\\LocalServer32", nullptr,
                L"\"" + std::wstring(exe) + L"\" --scripts \"" + scripts + L"\"");
  return ok ? 0 : 1;
}

// The results are ignored, so unregistering a server that is not registered also returns 0.
int unregister_server() {
  const std::wstring classes = L"Software\\Classes\\";
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (classes + PROGID).c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, (classes + L"CLSID\\" + CLSID_TEXT).c_str());
  return 0;
}

int serve(const std::wstring& scripts) {
  // In a single-threaded apartment calls arrive as window messages and run on this thread, which
  // is why AppState needs no lock and why the loop below must keep running.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OMain";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, L"OMain", L"Microsoft Access", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  // COM keeps a pointer to the factory until the class is revoked, so it must outlive the
  // registration. The window comes first because the factory hands it to the application.
  static Factory factory(utf8_from_wide(scripts), window);
  if (FAILED(CoRegisterClassObject(CLSID_STANDIN, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &factory.cookie))) {
    CoUninitialize();
    return 1;
  }
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (factory.cookie) CoRevokeClassObject(factory.cookie);
  CoUninitialize();
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  // main receives narrow arguments; reading the wide command line keeps folder names that the code
  // page cannot express.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv, argv + argc);
  LocalFree(argv);
  std::wstring scripts;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == L"--register" && i + 1 < args.size()) return register_server(args[i + 1]);
    if (args[i] == L"--unregister") return unregister_server();
    if (args[i] == L"--scripts" && i + 1 < args.size()) scripts = args[++i];
  }
  // Other arguments, such as COM's -Embedding, are skipped by the loop above. Without a scripts
  // folder the exit code is 2, apart from the 1 of a failed registration or start.
  if (scripts.empty()) return 2;
  return serve(scripts);
}

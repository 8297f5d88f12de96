// The Access backend over COM automation: a private Access process created
// through its automation class (never attached to a running one), driven by
// late-bound IDispatch calls on the thread that launched it.
//
// Every Access object holds the session, which holds COM's initialisation
// of the thread, the Access process and a job object that kills it: the
// job ends Access when the session ends, and also when this process dies
// (time limit, crash), since the job's last handle then closes.
#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "tarnwick/common/com_dispatch_windows.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/windows_text.hpp"
#include "tarnwick/parsing/access/backend.hpp"

namespace tarnwick::access {
namespace {

namespace fs = std::filesystem;
using com::Dispatch;
using com::Variant;

// Access's codes for the calls whose default would prompt or save.
constexpr long long AC_QUIT_SAVE_NONE = 2;
constexpr long long AC_SAVE_NO = 2;
constexpr int LAUNCH_ATTEMPTS = 3;

// The server process is gone or no longer answers: retrying is useless.
class ServerGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool server_gone(HRESULT hr) {
  switch (static_cast<unsigned long>(hr)) {
    case 0x800706BAUL:  // RPC_S_SERVER_UNAVAILABLE
    case 0x800706BEUL:  // RPC_S_CALL_FAILED
    case 0x800706BFUL:  // RPC_S_CALL_FAILED_DNE
    case 0x80010108UL:  // RPC_E_DISCONNECTED
    case 0x80010007UL:  // RPC_E_SERVER_DIED
    case 0x80010012UL:  // RPC_E_SERVER_DIED_DNE
    case 0x800401FDUL:  // CO_E_OBJNOTCONNECTED
      return true;
    default:
      return false;
  }
}

using com::hex_code;

// A failed call as the extraction types failures: what Access, DAO or VBE
// raise is an automation error; a system (file, I/O) code an OS error; a
// lost server neither. The HRESULTs go to the diagnostics, the text to the
// record.
[[noreturn]] void rethrow(const com::ComCallError& e) {
  std::cerr << "COM " << e.member << " : HRESULT " << hex_code(e.hresult);
  if (e.scode != e.hresult) std::cerr << " (" << hex_code(e.scode) << ")";
  std::cerr << " : " << e.what() << std::endl;
  if (server_gone(e.hresult) || server_gone(e.scode))
    throw ServerGone("Le processus Access ne répond plus (" + hex_code(e.hresult) + ") : " + e.what());
  if (HRESULT_FACILITY(e.scode) == FACILITY_WIN32) throw OsError(e.what());
  throw AutomationError(e.what());
}

template <class F>
auto guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const com::ComCallError& e) {
    rethrow(e);
  }
}

struct Session {
  bool com_initialised = false;
  HANDLE process = nullptr;  // the Access process, when found
  HANDLE job = nullptr;      // kills it when closed
  fs::path copy_folder;      // the private copy of the opened database

  Session() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialised = SUCCEEDED(hr);  // S_FALSE too: balanced by CoUninitialize
  }
  ~Session() {
    if (process) {
      // After Quit Access leaves by itself; one that does not is ended.
      if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
      CloseHandle(process);
    }
    if (job) CloseHandle(job);
    if (!copy_folder.empty()) {
      std::error_code ec;
      fs::remove_all(copy_folder, ec);
    }
    if (com_initialised) CoUninitialize();
  }

  // Puts the Access process whose main window is `hwnd` under this
  // session's job.
  void hold_process(HWND hwnd) {
    DWORD pid = 0;
    if (!hwnd || !GetWindowThreadProcessId(hwnd, &pid) || !pid) {
      std::cerr << "COM : processus Access introuvable (hWndAccessApp)" << std::endl;
      return;
    }
    process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                          FALSE, pid);
    job = process ? CreateJobObjectW(nullptr, nullptr) : nullptr;
    if (!job) {
      std::cerr << "COM : le processus Access " << pid << " ne peut pas être surveillé (" << GetLastError() << ")"
                << std::endl;
      return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) ||
        !AssignProcessToJobObject(job, process)) {
      std::cerr << "COM : le processus Access " << pid << " n'a pas pu être placé sous l'objet job ("
                << GetLastError() << ")" << std::endl;
      CloseHandle(job);
      job = nullptr;
    }
  }
};
using SessionPtr = std::shared_ptr<Session>;

constexpr const char* COPY_PREFIX = "twproj_open_";

bool process_alive(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's: leave it
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

// The copies of an extraction that was stopped (time limit, crash) stay in
// the temporary folder: the next extraction removes those whose process is
// gone ("twproj_open_<pid>_...").
void remove_stale_copies(const fs::path& temp) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = platform::utf8_path(entry.path().filename());
    if (name.rfind(COPY_PREFIX, 0) != 0) continue;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(name.c_str() + std::strlen(COPY_PREFIX), &end, 10);
    if (!end || *end != '_' || pid == GetCurrentProcessId() || process_alive(static_cast<DWORD>(pid))) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

// The base of every Access object: its dispatch interface and the session,
// released after it (members are destroyed last first).
class Object {
 protected:
  Object(SessionPtr session, Dispatch d) : session_(std::move(session)), d_(std::move(d)) {}
  std::string text(const char* member) const {
    return guard([&] { return d_.get(member).text(); });
  }
  long long integer(const char* member) const {
    return guard([&] { return d_.get(member).integer(); });
  }
  Dispatch object(const char* member, const std::vector<Variant>& args = {}) const {
    return guard([&] { return d_.object(member, args); });
  }
  template <class T>
  std::shared_ptr<T> make(Dispatch d) const {
    return std::make_shared<T>(session_, std::move(d));
  }

  SessionPtr session_;
  Dispatch d_;
};

// A collection whose items are wrapped as W. DAO's and CurrentProject's
// collections count from 0, the VBA editor's from 1.
template <class T, class W>
class ComCollection : public Collection<T>, Object {
 public:
  ComCollection(SessionPtr s, Dispatch d, long long base) : Object(std::move(s), std::move(d)), base_(base) {}
  long long Count() override { return integer("Count"); }
  std::shared_ptr<T> Item(long long index) override {
    return make<W>(object("Item", {Variant(index + base_)}));
  }

 private:
  long long base_;
};

template <class T, class W>
std::shared_ptr<Collection<T>> collection(const SessionPtr& s, Dispatch d, long long base = 0) {
  return std::make_shared<ComCollection<T, W>>(s, std::move(d), base);
}

class ComField : public Field, Object {
 public:
  ComField(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  long long Type() override { return integer("Type"); }
  long long Size() override { return integer("Size"); }
  bool Required() override {
    return guard([&] { return d_.get("Required").boolean(); });
  }
};

class ComTableDef : public TableDef, Object {
 public:
  ComTableDef(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  std::string Connect() override { return text("Connect"); }
  std::string SourceTableName() override { return text("SourceTableName"); }
  std::shared_ptr<Collection<Field>> Fields() override {
    return collection<Field, ComField>(session_, object("Fields"));
  }
};

class ComQueryDef : public QueryDef, Object {
 public:
  ComQueryDef(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  std::string SQL() override { return text("SQL"); }
};

class ComRelationField : public RelationField, Object {
 public:
  ComRelationField(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  std::string ForeignName() override { return text("ForeignName"); }
};

class ComRelation : public Relation, Object {
 public:
  ComRelation(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  std::string Table() override { return text("Table"); }
  std::string ForeignTable() override { return text("ForeignTable"); }
  std::shared_ptr<Collection<RelationField>> Fields() override {
    return collection<RelationField, ComRelationField>(session_, object("Fields"));
  }
};

class ComDatabase : public Database, Object {
 public:
  ComDatabase(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::shared_ptr<Collection<QueryDef>> QueryDefs() override {
    return collection<QueryDef, ComQueryDef>(session_, object("QueryDefs"));
  }
  std::shared_ptr<Collection<Relation>> Relations() override {
    return collection<Relation, ComRelation>(session_, object("Relations"));
  }
  std::shared_ptr<Collection<TableDef>> TableDefs() override {
    return collection<TableDef, ComTableDef>(session_, object("TableDefs"));
  }
};

class ComCodeModule : public VBCodeModule, Object {
 public:
  ComCodeModule(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  long long CountOfLines() override { return integer("CountOfLines"); }
  std::string Lines(long long start, long long count) override {
    return guard([&] { return d_.get("Lines", {Variant(start), Variant(count)}).text(); });
  }
};

class ComComponent : public VBComponent, Object {
 public:
  ComComponent(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  long long Type() override { return integer("Type"); }
  std::shared_ptr<VBCodeModule> CodeModule() override { return make<ComCodeModule>(object("CodeModule")); }
};

class ComProject : public VBProject, Object {
 public:
  ComProject(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::shared_ptr<Collection<VBComponent>> VBComponents() override {
    return collection<VBComponent, ComComponent>(session_, object("VBComponents"), 1);
  }
};

class ComVbe : public Vbe, Object {
 public:
  ComVbe(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::shared_ptr<VBProject> ActiveVBProject() override { return make<ComProject>(object("ActiveVBProject")); }
};

class ComAccessObject : public AccessObject, Object {
 public:
  ComAccessObject(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
};

class ComCurrentProject : public AccessProject, Object {
 public:
  ComCurrentProject(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::shared_ptr<Collection<AccessObject>> AllForms() override { return all("AllForms"); }
  std::shared_ptr<Collection<AccessObject>> AllReports() override { return all("AllReports"); }
  std::shared_ptr<Collection<AccessObject>> AllMacros() override { return all("AllMacros"); }

 private:
  std::shared_ptr<Collection<AccessObject>> all(const char* member) {
    return collection<AccessObject, ComAccessObject>(session_, object(member));
  }
};

// A property an object may not have (an event property, RowSource): its
// value as text, nothing when Access refuses the read.
std::optional<std::string> property_if_any(const Dispatch& d, const std::string& name) {
  try {
    return guard([&] { return d.get(name.c_str()).text(); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

class ComControl : public Control, Object {
 public:
  ComControl(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  long long ControlType() override { return integer("ControlType"); }
  std::string ControlSource() override { return text("ControlSource"); }
  std::optional<std::string> PropertyIfAny(const std::string& name) override { return property_if_any(d_, name); }
};

class ComSection : public FormSection, Object {
 public:
  ComSection(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string Name() override { return text("Name"); }
  std::optional<std::string> PropertyIfAny(const std::string& name) override { return property_if_any(d_, name); }
};

class ComForm : public Form, Object {
 public:
  ComForm(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  std::string RecordSource() override { return text("RecordSource"); }
  std::shared_ptr<Collection<Control>> Controls() override {
    return collection<Control, ComControl>(session_, object("Controls"));
  }
  std::optional<std::string> PropertyIfAny(const std::string& name) override { return property_if_any(d_, name); }
  // Form.Section(index): fails for a section the design does not have.
  std::shared_ptr<FormSection> Section(long long index) override {
    return make<ComSection>(object("Section", {Variant(index)}));
  }
};

class ComDoCmd : public DoCmdObject, Object {
 public:
  ComDoCmd(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}
  void OpenForm(const std::string& name, long long view) override {
    guard([&] { d_.call("OpenForm", {Variant(name), Variant(view)}); });
  }
  void OpenReport(const std::string& name, long long view) override {
    guard([&] { d_.call("OpenReport", {Variant(name), Variant(view)}); });
  }
  // Closed without saving: a design opened for reading is never written.
  void Close(long long object_type, const std::string& name) override {
    guard([&] { d_.call("Close", {Variant(object_type), Variant(name), Variant(AC_SAVE_NO)}); });
  }
};

class ComApplication : public Application, Object {
 public:
  ComApplication(SessionPtr s, Dispatch d) : Object(std::move(s), std::move(d)) {}

  void SetVisible(bool visible) override {
    guard([&] { d_.put("Visible", Variant(visible)); });
  }
  void SetAutomationSecurity(long long level) override {
    guard([&] { d_.put("AutomationSecurity", Variant(level)); });
  }
  // Access opens a private copy of the database, so that nothing it does on
  // opening or closing (a compact on close, a design saved) reaches the
  // consultant's file.
  void OpenCurrentDatabase(const std::string& path, const std::string& password) override {
    const fs::path source = platform::path_from_utf8(path);
    if (session_->copy_folder.empty()) {
      std::error_code ec;
      const fs::path temp = fs::temp_directory_path(ec);
      if (ec) throw OsError(ec.message());
      remove_stale_copies(temp);
      try {
        session_->copy_folder =
            platform::make_private_folder(temp, COPY_PREFIX + std::to_string(GetCurrentProcessId()) + "_");
      } catch (const std::runtime_error& e) {
        throw OsError(e.what());
      }
    }
    const fs::path copy = session_->copy_folder / source.filename();
    std::error_code ec;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
    // Never the consultant's file itself: without a copy, no opening.
    if (ec) throw OsError("Copie de travail de la base impossible (" + ec.message() + ")");
    const std::string target = platform::utf8_path(copy);
    guard([&] {
      if (password.empty())
        d_.call("OpenCurrentDatabase", {Variant(target)});
      else
        d_.call("OpenCurrentDatabase", {Variant(target), Variant(false), Variant(password)});
    });
  }
  std::shared_ptr<Database> CurrentDb() override { return make<ComDatabase>(object("CurrentDb")); }
  void SaveAsText(long long object_type, const std::string& name, const std::string& path) override {
    guard([&] { d_.call("SaveAsText", {Variant(object_type), Variant(name), Variant(path)}); });
  }
  void CloseCurrentDatabase() override {
    guard([&] { d_.call("CloseCurrentDatabase"); });
  }
  // Without saving anything (Access's default saves every object).
  void Quit() override {
    guard([&] { d_.call("Quit", {Variant(AC_QUIT_SAVE_NONE)}); });
  }
  std::shared_ptr<Vbe> VBE() override { return make<ComVbe>(object("VBE")); }
  std::shared_ptr<AccessProject> CurrentProject() override { return make<ComCurrentProject>(object("CurrentProject")); }
  std::shared_ptr<DoCmdObject> DoCmd() override { return make<ComDoCmd>(object("DoCmd")); }
  std::shared_ptr<Form> Forms(const std::string& name) override {
    return make<ComForm>(guard([&] { return d_.object("Forms").object("Item", {Variant(name)}); }));
  }
  std::shared_ptr<Form> Reports(const std::string& name) override {
    return make<ComForm>(guard([&] { return d_.object("Reports").object("Item", {Variant(name)}); }));
  }
};

class ComBackend : public AccessBackend {
 public:
  explicit ComBackend(std::string progid) : progid_(progid.empty() ? "Access.Application" : std::move(progid)) {}

  std::shared_ptr<Application> launch(const LaunchContext&) override {
    auto session = std::make_shared<Session>();
    CLSID clsid{};
    const std::wstring progid = wide_from_utf8(progid_);
    HRESULT hr = CLSIDFromProgID(progid.c_str(), &clsid);
    if (FAILED(hr))
      throw AutomationError("Microsoft Access n'est pas installé sur ce poste (classe " + progid_ +
                            " introuvable, " + hex_code(hr) + ")");
    IDispatch* raw = nullptr;
    // A local server of its own: Access's class object serves one instance
    // per process, so this never reaches an Access already running. When
    // two extractions start Access at once, one may reach a server that has
    // just been taken and is withdrawing its class: it asks again.
    for (int attempt = 1;; ++attempt) {
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&raw));
      if (SUCCEEDED(hr) || attempt == LAUNCH_ATTEMPTS || hr == REGDB_E_CLASSNOTREG || hr == CO_E_APPNOTFOUND) break;
      std::cerr << "COM CoCreateInstance : HRESULT " << hex_code(hr) << ", nouvel essai" << std::endl;
      Sleep(500 * attempt);
    }
    if (FAILED(hr)) {
      const std::string text = com::system_message(hr);
      throw AutomationError("Impossible de lancer Microsoft Access (" + hex_code(hr) + (text.empty() ? "" : " : " + text) +
                            ")");
    }
    Dispatch d(raw);
    try {
      session->hold_process(reinterpret_cast<HWND>(static_cast<intptr_t>(d.get("hWndAccessApp").integer())));
    } catch (const com::ComCallError& e) {
      std::cerr << "COM hWndAccessApp : " << e.what() << std::endl;
    }
    // Nobody may take over this instance, and it ends with us.
    try {
      d.put("UserControl", Variant(false));
    } catch (const com::ComCallError& e) {
      std::cerr << "COM UserControl : " << e.what() << std::endl;
    }
    return std::make_shared<ComApplication>(session, std::move(d));
  }

 private:
  std::string progid_;
};

const BackendRegistration registration("com", [](const std::string& progid) -> std::unique_ptr<AccessBackend> {
  return std::make_unique<ComBackend>(progid);
});

}  // namespace

void link_com_backend() {}

}  // namespace tarnwick::access

#pragma once
// The Access automation interface: the Application object of a private Access
// process, its DAO database and the few VBE/CurrentProject/DoCmd/Forms members
// the object extraction reads. Member names are those of Access and DAO.
//
// Granularity: every property read or method call is one virtual call, and
// every one of them may fail, so that the extraction can guard each read.
// Failures are typed like the platform's:
//   - AutomationError: what a COM automation call raises (Access, DAO, VBE);
//   - OsError: an operating-system / file / I/O error;
//   - any other std::exception: anything else (not retried).
// what() is the error text as Access, DAO or the system gives it.
//
// Collections are indexed from 0 (Item(0) .. Item(Count() - 1)). A failure of
// Count() or Item() is a failure of the collection itself.
//
// Backends implement AccessBackend (see backend.hpp): `launch` starts a
// private Access process (DispatchEx of "Access.Application" under COM) and
// gives its Application; dropping the last reference to the Application
// releases it. Quit() ends the process.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::access {

// ---- failures ----

class AutomationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- generic collection ----

template <class T>
class Collection {
 public:
  virtual ~Collection() = default;
  virtual long long Count() = 0;
  // The item at a 0-based position.
  virtual std::shared_ptr<T> Item(long long index) = 0;
};

// ---- DAO ----

class Field {  // TableDef field
 public:
  virtual ~Field() = default;
  virtual std::string Name() = 0;
  virtual long long Type() = 0;  // DAO type code (dbBoolean = 1 ... dbTimeStamp = 23)
  virtual long long Size() = 0;
  virtual bool Required() = 0;
};

class TableDef {
 public:
  virtual ~TableDef() = default;
  virtual std::string Name() = 0;
  virtual std::string Connect() = 0;          // "" for a local table
  virtual std::string SourceTableName() = 0;  // "" for a local table
  virtual std::shared_ptr<Collection<Field>> Fields() = 0;
};

class QueryDef {
 public:
  virtual ~QueryDef() = default;
  virtual std::string Name() = 0;
  virtual std::string SQL() = 0;
};

class RelationField {
 public:
  virtual ~RelationField() = default;
  virtual std::string Name() = 0;         // field of the relation's Table
  virtual std::string ForeignName() = 0;  // field of the relation's ForeignTable
};

class Relation {
 public:
  virtual ~Relation() = default;
  virtual std::string Name() = 0;
  virtual std::string Table() = 0;
  virtual std::string ForeignTable() = 0;
  virtual std::shared_ptr<Collection<RelationField>> Fields() = 0;
};

class Database {  // what CurrentDb() gives
 public:
  virtual ~Database() = default;
  virtual std::shared_ptr<Collection<QueryDef>> QueryDefs() = 0;
  virtual std::shared_ptr<Collection<Relation>> Relations() = 0;
  virtual std::shared_ptr<Collection<TableDef>> TableDefs() = 0;
};

// ---- VBA editor ----

class VBCodeModule {  // VBComponent.CodeModule
 public:
  virtual ~VBCodeModule() = default;
  virtual long long CountOfLines() = 0;
  // `count` lines from line `start` (1-based), joined as Access joins them.
  virtual std::string Lines(long long start, long long count) = 0;
};

class VBComponent {
 public:
  virtual ~VBComponent() = default;
  virtual std::string Name() = 0;
  virtual long long Type() = 0;  // vbext_ComponentType (1 standard, 2 class, 100 document)
  virtual std::shared_ptr<VBCodeModule> CodeModule() = 0;
};

class VBProject {
 public:
  virtual ~VBProject() = default;
  virtual std::shared_ptr<Collection<VBComponent>> VBComponents() = 0;
};

class Vbe {  // Application.VBE
 public:
  virtual ~Vbe() = default;
  virtual std::shared_ptr<VBProject> ActiveVBProject() = 0;
};

// ---- CurrentProject, DoCmd, Forms ----

class AccessObject {  // item of AllForms / AllReports / AllMacros
 public:
  virtual ~AccessObject() = default;
  virtual std::string Name() = 0;
};

class AccessProject {  // Application.CurrentProject
 public:
  virtual ~AccessProject() = default;
  virtual std::shared_ptr<Collection<AccessObject>> AllForms() = 0;
  virtual std::shared_ptr<Collection<AccessObject>> AllReports() = 0;
  virtual std::shared_ptr<Collection<AccessObject>> AllMacros() = 0;
};

// The event properties the extraction reads on a form or report, its
// sections and its controls, by their Access names.
inline const std::vector<std::string>& event_property_names() {
  static const std::vector<std::string> names = {
      "OnOpen",      "OnLoad",      "OnCurrent",   "BeforeInsert", "BeforeUpdate", "AfterUpdate",
      "OnDirty",     "AfterDelConfirm", "OnApplyFilter", "OnClick", "OnDblClick",  "OnGotFocus",
      "OnMouseDown", "OnMouseUp",   "OnMouseMove", "OnTimer",      "OnFormat",     "OnPrint",
      "OnRetreat",   "OnPaint",     "OnPage",      "OnNoData",     "OnUnload",     "OnClose"};
  return names;
}

// List box and combo box: the controls whose RowSource the extraction reads.
inline constexpr long long AC_LISTBOX = 110;
inline constexpr long long AC_COMBOBOX = 111;

class Control {
 public:
  virtual ~Control() = default;
  virtual std::string Name() = 0;
  virtual long long ControlType() = 0;  // acTextBox = 109, acLabel = 100, ...
  // Fails for controls that have no ControlSource property (labels, buttons...).
  virtual std::string ControlSource() = 0;
  // The ControlSource, or nothing for a control that has none. Backends
  // that know which controls carry one answer without failing.
  virtual std::optional<std::string> ControlSourceIfAny() {
    try {
      return ControlSource();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Properties(name).Value as text; nothing when the control has no such
  // property or the backend cannot read it.
  virtual std::optional<std::string> PropertyIfAny(const std::string& /*name*/) { return std::nullopt; }
};

class FormSection {  // Form.Section(index)
 public:
  virtual ~FormSection() = default;
  virtual std::string Name() = 0;
  virtual std::optional<std::string> PropertyIfAny(const std::string& /*name*/) { return std::nullopt; }
};

// Section indexes: 0 detail, 1-4 form or report and page headers and
// footers, then a header and a footer per group level of a report.
inline constexpr long long MAX_SECTION_INDEX = 24;

class Form {  // an open form, Application.Forms(name), or an open report, Application.Reports(name)
 public:
  virtual ~Form() = default;
  virtual std::string RecordSource() = 0;
  virtual std::shared_ptr<Collection<Control>> Controls() = 0;
  virtual std::optional<std::string> PropertyIfAny(const std::string& /*name*/) { return std::nullopt; }
  // Fails for an index the design has no section at.
  virtual std::shared_ptr<FormSection> Section(long long index) {
    throw AutomationError("La section " + std::to_string(index) + " n'existe pas");
  }
};

class DoCmdObject {  // Application.DoCmd
 public:
  virtual ~DoCmdObject() = default;
  virtual void OpenForm(const std::string& name, long long view) = 0;  // view 1 = acDesign
  virtual void Close(long long object_type, const std::string& name) = 0;  // 2 = acForm, 3 = acReport
  // view 1 = acDesign. A backend that cannot open report designs fails, and
  // the extraction keeps such reports by name only.
  virtual void OpenReport(const std::string& name, long long /*view*/) {
    throw AutomationError("Impossible d'ouvrir l'etat '" + name + "' en mode creation");
  }
};

// ---- Application ----

class Application {
 public:
  virtual ~Application() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetAutomationSecurity(long long level) = 0;  // 3 = msoAutomationSecurityForceDisable
  // Opens in shared mode; `password` is the database password the user gave
  // ("" for none). A backend never logs, prints or keeps it.
  virtual void OpenCurrentDatabase(const std::string& path, const std::string& password) = 0;
  virtual std::shared_ptr<Database> CurrentDb() = 0;
  // Writes the object's text form at `path` (object type 1 = query, 4 = macro, 2 = form, 3 = report, 5 = module).
  virtual void SaveAsText(long long object_type, const std::string& name, const std::string& path) = 0;
  virtual void CloseCurrentDatabase() = 0;
  virtual void Quit() = 0;
  virtual std::shared_ptr<Vbe> VBE() = 0;
  virtual std::shared_ptr<AccessProject> CurrentProject() = 0;
  virtual std::shared_ptr<DoCmdObject> DoCmd() = 0;
  // The open form of that name (Forms!name).
  virtual std::shared_ptr<Form> Forms(const std::string& name) = 0;
  // The open report of that name (Reports!name): record source and controls
  // as a form's.
  virtual std::shared_ptr<Form> Reports(const std::string& name) {
    throw AutomationError("L'etat '" + name + "' n'est pas ouvert");
  }
};

// Access object-type and view codes the extraction uses.
inline constexpr long long ACOBJECT_TYPE_QUERY = 1;
inline constexpr long long ACOBJECT_TYPE_FORM = 2;
inline constexpr long long ACOBJECT_TYPE_REPORT = 3;
inline constexpr long long ACOBJECT_TYPE_MACRO = 4;
inline constexpr long long AC_DESIGN = 1;
inline constexpr long long AUTOMATION_SECURITY_FORCE_DISABLE = 3;

}  // namespace tarnwick::access

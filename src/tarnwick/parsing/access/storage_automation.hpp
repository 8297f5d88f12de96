#pragma once
// The members of the Access automation interface that read the storage
// tree: VBE.ActiveVBProject.VBComponents, CurrentProject.AllForms /
// AllReports / AllMacros, DoCmd.OpenForm / Close, Forms(name) and
// SaveAsText of a macro. A backend that holds an open database hands out
// these objects; they keep what they read alive on their own.
//
// Failures: a damaged design, project or macro raises StorageFormatError
// (deterministic, so callers do not retry it); a form that is not open, an
// unknown macro or object type raises AutomationError as Access
// would; a file that cannot be written raises OsError.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/parsing/access/automation.hpp"
#include "tarnwick/parsing/mdb/storage_tree.hpp"
#include "tarnwick/parsing/mdb/vba_dir.hpp"

namespace tarnwick::access {

class StorageObjects {
 public:
  // `load` gives the database's storage tree; it runs once, on first use,
  // and a failure is raised again on every later use.
  explicit StorageObjects(std::function<mdb::StorageNode()> load);
  ~StorageObjects();

  std::shared_ptr<Vbe> vbe();
  // The references of the VBA project's dir stream (none without a project);
  // raises what reading the project raises.
  std::vector<mdb::VbaDirReference> vba_references();
  std::shared_ptr<AccessProject> current_project();
  std::shared_ptr<DoCmdObject> docmd();
  std::shared_ptr<Form> form(const std::string& name);
  // An open report (DoCmd.OpenReport), read like a form.
  std::shared_ptr<Form> report(const std::string& name);
  // SaveAsText(4, name, path): the macro's text form, UTF-16LE with a
  // byte-order mark and CRLF line ends, as Access writes it.
  void save_macro_as_text(const std::string& name, const std::string& path);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::access

#pragma once
// The "file" backend of the Access automation interface: no Access process,
// the database file itself read by the reader of parsing/jet. OpenCurrentDatabase refuses
// what Access refuses (a password, an encrypted or unrecognised file); DAO's
// TableDefs, Relations and QueryDefs come from the system tables.
//
// VBE, CurrentProject, DoCmd, Forms and SaveAsText of a macro read the
// storage tree (forms, reports, macros, VBA project) through
// StorageObjects.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/parsing/access/automation.hpp"
#include "tarnwick/parsing/access/backend.hpp"
#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/access/storage_automation.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"

namespace tarnwick::access {

// One opened database: the open database and its MSysObjects rows; the DAO
// views are read on first use and kept.
struct FileDatabaseState {
  std::string path;
  std::unique_ptr<mdb::Database> db;
  std::vector<mdb::CatalogObject> objects;
  std::shared_ptr<StorageObjects> storage;  // read on first use
};

// OpenCurrentDatabase on a workgroup information file (.mdw): what the file
// is and the accounts it defines, in the text.
class WorkgroupFileError : public AutomationError {
 public:
  using AutomationError::AutomationError;
};

class FileApplication : public Application {
 public:
  void SetVisible(bool) override {}
  void SetAutomationSecurity(long long) override {}
  // `password` opens a file with a database password (checked against the
  // header) or an encrypted one (its pages decrypted as they are read).
  // Throws AutomationError: "password" in the text when the file asks for a
  // password and `password` is not it; an unrecognised-format text for
  // anything else.
  void OpenCurrentDatabase(const std::string& path, const std::string& password) override;
  std::shared_ptr<Database> CurrentDb() override;
  // Object type 1 (query): Access's text form of the query definition.
  void SaveAsText(long long object_type, const std::string& name, const std::string& path) override;
  void CloseCurrentDatabase() override;
  void Quit() override;
  std::shared_ptr<Vbe> VBE() override;
  std::shared_ptr<AccessProject> CurrentProject() override;
  std::shared_ptr<DoCmdObject> DoCmd() override;
  std::shared_ptr<Form> Forms(const std::string& name) override;
  std::shared_ptr<Form> Reports(const std::string& name) override;

  // The open database, or nullptr when none is open.
  std::shared_ptr<FileDatabaseState> state() const { return state_; }
  mdb::Database* mdb() const { return state_ ? state_->db.get() : nullptr; }
  const std::vector<mdb::CatalogObject>& objects() const;
  // The references of the open database's VBA project (StorageObjects).
  std::vector<mdb::VbaDirReference> vba_references() const;


 private:
  std::shared_ptr<FileDatabaseState> require_open() const;
  std::shared_ptr<FileDatabaseState> state_;
  bool quit_ = false;
};

class FileBackend : public AccessBackend {
 public:
  std::shared_ptr<Application> launch(const LaunchContext& context) override;
};

}  // namespace tarnwick::access

#include "tarnwick/parsing/access/file_backend.hpp"

#include "tarnwick/parsing/access/file_query_text.hpp"
#include "tarnwick/parsing/mdb/compiled.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/parsing/mdb/query_sql.hpp"
#include "tarnwick/parsing/mdb/workgroup.hpp"

namespace tarnwick::access {

namespace {

template <class T>
class VectorCollection : public Collection<T> {
 public:
  explicit VectorCollection(std::vector<std::shared_ptr<T>> items) : items_(std::move(items)) {}
  long long Count() override { return static_cast<long long>(items_.size()); }
  std::shared_ptr<T> Item(long long index) override {
    if (index < 0 || index >= Count())
      throw AutomationError("Element introuvable dans la collection (position " + std::to_string(index) + ")");
    return items_[size_t(index)];
  }

 private:
  std::vector<std::shared_ptr<T>> items_;
};

class FileField : public Field {
 public:
  explicit FileField(mdb::FieldDef f) : f_(std::move(f)) {}
  std::string Name() override { return f_.name; }
  long long Type() override { return f_.dao_type; }
  long long Size() override { return f_.size; }
  bool Required() override { return f_.required; }

 private:
  mdb::FieldDef f_;
};

class FileTableDef : public TableDef {
 public:
  explicit FileTableDef(mdb::TableDefInfo t) : t_(std::move(t)) {}
  std::string Name() override { return t_.name; }
  std::string Connect() override { return t_.connect; }
  std::string SourceTableName() override { return t_.source_table; }
  // A linked table's fields live in its source, which is not read: none.
  std::shared_ptr<Collection<Field>> Fields() override {
    if (!t_.fields_error.empty()) throw AutomationError(t_.fields_error);
    std::vector<std::shared_ptr<Field>> items;
    for (const auto& f : t_.fields) items.push_back(std::make_shared<FileField>(f));
    return std::make_shared<VectorCollection<Field>>(std::move(items));
  }

 private:
  mdb::TableDefInfo t_;
};

class FileQueryDef : public QueryDef {
 public:
  explicit FileQueryDef(mdb::QueryInfo q) : q_(std::move(q)) {}
  std::string Name() override { return q_.name; }
  std::string SQL() override {
    if (q_.rows.empty()) throw AutomationError("Definition de la requete '" + q_.name + "' absente de MSysQueries");
    return mdb::rebuild_query_sql(q_.rows);
  }

 private:
  mdb::QueryInfo q_;
};

class FileRelationField : public RelationField {
 public:
  explicit FileRelationField(mdb::RelationInfo::Pair p) : p_(std::move(p)) {}
  std::string Name() override { return p_.name; }
  std::string ForeignName() override { return p_.foreign_name; }

 private:
  mdb::RelationInfo::Pair p_;
};

class FileRelation : public Relation {
 public:
  explicit FileRelation(mdb::RelationInfo r) : r_(std::move(r)) {}
  std::string Name() override { return r_.name; }
  std::string Table() override { return r_.table; }
  std::string ForeignTable() override { return r_.foreign_table; }
  std::shared_ptr<Collection<RelationField>> Fields() override {
    std::vector<std::shared_ptr<RelationField>> items;
    for (const auto& p : r_.fields) items.push_back(std::make_shared<FileRelationField>(p));
    return std::make_shared<VectorCollection<RelationField>>(std::move(items));
  }

 private:
  mdb::RelationInfo r_;
};

// Runs a reader of the system tables; its failures are automation errors of
// the collection being read.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const AutomationError&) {
    throw;
  } catch (const std::exception& e) {
    throw AutomationError(e.what());
  }
}

class FileDatabase : public Database {
 public:
  explicit FileDatabase(std::shared_ptr<FileDatabaseState> s) : s_(std::move(s)) {}

  std::shared_ptr<Collection<QueryDef>> QueryDefs() override {
    return guarded([&] {
      std::vector<std::shared_ptr<QueryDef>> items;
      for (auto& q : mdb::read_queries(*s_->db, s_->objects)) items.push_back(std::make_shared<FileQueryDef>(std::move(q)));
      return std::make_shared<VectorCollection<QueryDef>>(std::move(items));
    });
  }
  std::shared_ptr<Collection<Relation>> Relations() override {
    return guarded([&] {
      std::vector<std::shared_ptr<Relation>> items;
      for (auto& r : mdb::read_relations(*s_->db)) items.push_back(std::make_shared<FileRelation>(std::move(r)));
      return std::make_shared<VectorCollection<Relation>>(std::move(items));
    });
  }
  std::shared_ptr<Collection<TableDef>> TableDefs() override {
    return guarded([&] {
      std::vector<std::shared_ptr<TableDef>> items;
      for (auto& t : mdb::read_tabledefs(*s_->db, s_->objects)) items.push_back(std::make_shared<FileTableDef>(std::move(t)));
      return std::make_shared<VectorCollection<TableDef>>(std::move(items));
    });
  }

 private:
  std::shared_ptr<FileDatabaseState> s_;
};

// What a workgroup file defines; its header alone when its accounts cannot
// be read.
std::string workgroup_text(const std::string& path) {
  try {
    const mdb::Database db(path);
    return mdb::workgroup_message(path, mdb::read_workgroup_accounts(db));
  } catch (const std::exception& e) {
    return mdb::check_header(path).message + " (comptes illisibles : " + e.what() + ")";
  }
}

AutomationError not_available(const std::string& member) {
  return AutomationError(member + " n'est pas disponible avec le backend 'file' (lecture directe du fichier)");
}

}  // namespace

void FileApplication::OpenCurrentDatabase(const std::string& path, const std::string& password) {
  if (quit_) throw AutomationError("Application Access deja fermee (Quit)");
  state_.reset();
  const mdb::HeaderCheck header = mdb::check_header(path, password);
  if (header.status == mdb::HeaderStatus::workgroup) throw WorkgroupFileError(workgroup_text(path));
  if (header.status != mdb::HeaderStatus::ok) throw AutomationError(header.message);
  auto state = std::make_shared<FileDatabaseState>();
  state->path = path;
  try {
    state->db = std::make_unique<mdb::Database>(path, password);
    state->objects = mdb::read_objects(*state->db);
  } catch (const std::exception& e) {
    throw AutomationError("Format de base de donnees non reconnu ou base endommagee : '" + path + "' (" + e.what() + ")");
  }
  std::weak_ptr<FileDatabaseState> weak = state;
  state->storage = std::make_shared<StorageObjects>([weak] {
    auto s = weak.lock();
    if (!s) throw AutomationError("Aucune base de donnees ouverte");
    return mdb::read_access_storage(*s->db);
  });
  state_ = std::move(state);
}

std::shared_ptr<FileDatabaseState> FileApplication::require_open() const {
  if (!state_) throw AutomationError("Aucune base de donnees ouverte");
  return state_;
}

const std::vector<mdb::CatalogObject>& FileApplication::objects() const {
  static const std::vector<mdb::CatalogObject> none;
  return state_ ? state_->objects : none;
}

std::shared_ptr<Database> FileApplication::CurrentDb() { return std::make_shared<FileDatabase>(require_open()); }

void FileApplication::SaveAsText(long long object_type, const std::string& name, const std::string& path) {
  auto s = require_open();
  if (object_type == ACOBJECT_TYPE_MACRO) return s->storage->save_macro_as_text(name, path);
  if (object_type != ACOBJECT_TYPE_QUERY) throw not_available("SaveAsText (type d'objet " + std::to_string(object_type) + ")");
  std::string text = guarded([&] {
    for (const auto& q : mdb::read_queries(*s->db, s->objects))
      if (mdb::iequals(q.name, name)) return query_text_form(q);
    throw AutomationError("Requete introuvable : '" + name + "'");
  });
  write_utf16_file(path, text);
}

void FileApplication::CloseCurrentDatabase() { state_.reset(); }

void FileApplication::Quit() {
  state_.reset();
  quit_ = true;
}

std::shared_ptr<Vbe> FileApplication::VBE() { return require_open()->storage->vbe(); }
std::vector<mdb::VbaDirReference> FileApplication::vba_references() const {
  return require_open()->storage->vba_references();
}
std::shared_ptr<AccessProject> FileApplication::CurrentProject() { return require_open()->storage->current_project(); }
std::shared_ptr<DoCmdObject> FileApplication::DoCmd() { return require_open()->storage->docmd(); }
std::shared_ptr<Form> FileApplication::Forms(const std::string& name) { return require_open()->storage->form(name); }
std::shared_ptr<Form> FileApplication::Reports(const std::string& name) {
  return require_open()->storage->report(name);
}

std::shared_ptr<Application> FileBackend::launch(const LaunchContext&) { return std::make_shared<FileApplication>(); }

void link_file_backend() {}

namespace {
const BackendRegistration file_registration("file", [](const std::string&) -> std::unique_ptr<AccessBackend> {
  return std::make_unique<FileBackend>();
});
}  // namespace

}  // namespace tarnwick::access

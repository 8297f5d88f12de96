#include "tarnwick/parsing/access/storage_automation.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>


#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/form_design.hpp"
#include "tarnwick/parsing/mdb/macro_text.hpp"
#include "tarnwick/parsing/mdb/vba_project.hpp"

namespace tarnwick::access {

using namespace mdb;  // the file-format readers this adapter exposes

struct StorageObjects::State {
  std::function<StorageNode()> load;
  std::optional<StorageNode> root;
  std::optional<std::string> load_error;
  std::optional<VbaProject> project;
  std::optional<std::string> project_error;
  std::map<std::string, FormDesign> open_forms;    // by lower-cased name
  std::map<std::string, FormDesign> open_reports;  // by lower-cased name

  // A container's entries in its listing order, and the first entry of each
  // lower-cased name: read and sorted once per container, then looked up.
  struct Container {
    std::vector<StorageEntry> entries;
    std::unordered_map<std::string, size_t> first_by_name;
  };
  std::map<std::string, Container, std::less<>> containers;

  const Container& container(std::string_view name) {
    auto it = containers.find(name);
    if (it != containers.end()) return it->second;
    Container c;
    c.entries = storage_container_entries(tree(), name);
    for (size_t i = 0; i < c.entries.size(); ++i) c.first_by_name.emplace(to_lower_utf8(c.entries[i].name), i);
    return containers.emplace(std::string(name), std::move(c)).first->second;
  }

  const StorageNode& tree() {
    if (!root && !load_error) {
      try {
        root = load();
      } catch (const std::exception& e) {
        load_error = e.what();
      }
    }
    if (load_error) throw StorageFormatError(*load_error);
    return *root;
  }

  const VbaProject& vba() {
    const StorageNode& r = tree();
    if (!project && !project_error) {
      try {
        project = read_vba_project(r);
      } catch (const std::exception& e) {
        project_error = e.what();
      }
    }
    if (project_error) throw StorageFormatError(*project_error);
    return *project;
  }
};

namespace {

using State = StorageObjects::State;

template <class T>
class VectorCollection : public access::Collection<T> {
 public:
  explicit VectorCollection(std::vector<std::shared_ptr<T>> items) : items_(std::move(items)) {}
  long long Count() override { return static_cast<long long>(items_.size()); }
  std::shared_ptr<T> Item(long long index) override {
    if (index < 0 || index >= Count()) throw access::AutomationError("Indice hors limites");
    return items_[static_cast<size_t>(index)];
  }

 private:
  std::vector<std::shared_ptr<T>> items_;
};

// ---- VBA editor ----

class CodeModule : public access::VBCodeModule {
 public:
  CodeModule(std::shared_ptr<State> st, size_t i) : st_(std::move(st)), i_(i) {}
  long long CountOfLines() override { return static_cast<long long>(lines().size()); }
  std::string Lines(long long start, long long count) override {
    if (start < 1 || count < 0) throw access::AutomationError("Argument incorrect");
    return vba_join_lines(lines(), static_cast<size_t>(start), static_cast<size_t>(count));
  }

 private:
  const std::vector<std::string>& lines() { return st_->vba().components.at(i_).lines; }
  std::shared_ptr<State> st_;
  size_t i_;
};

class Component : public access::VBComponent {
 public:
  Component(std::shared_ptr<State> st, size_t i) : st_(std::move(st)), i_(i) {}
  std::string Name() override { return comp().name; }
  long long Type() override { return comp().type; }
  std::shared_ptr<access::VBCodeModule> CodeModule() override {
    if (comp().error) throw StorageFormatError(*comp().error);
    return std::make_shared<class CodeModule>(st_, i_);
  }

 private:
  const VbaComponent& comp() { return st_->vba().components.at(i_); }
  std::shared_ptr<State> st_;
  size_t i_;
};

class Project : public access::VBProject {
 public:
  explicit Project(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<access::Collection<access::VBComponent>> VBComponents() override {
    std::vector<std::shared_ptr<access::VBComponent>> items;
    for (size_t i = 0; i < st_->vba().components.size(); ++i) items.push_back(std::make_shared<Component>(st_, i));
    return std::make_shared<VectorCollection<access::VBComponent>>(std::move(items));
  }

 private:
  std::shared_ptr<State> st_;
};

class VbeObject : public access::Vbe {
 public:
  explicit VbeObject(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<access::VBProject> ActiveVBProject() override {
    st_->tree();
    return std::make_shared<Project>(st_);
  }

 private:
  std::shared_ptr<State> st_;
};

// ---- CurrentProject ----

class NamedObject : public access::AccessObject {
 public:
  explicit NamedObject(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }

 private:
  std::string name_;
};

std::shared_ptr<access::Collection<access::AccessObject>> container(State& st, const char* name) {
  std::vector<std::shared_ptr<access::AccessObject>> items;
  for (const StorageEntry& e : st.container(name).entries) items.push_back(std::make_shared<NamedObject>(e.name));
  return std::make_shared<VectorCollection<access::AccessObject>>(std::move(items));
}

class ProjectObject : public access::AccessProject {
 public:
  explicit ProjectObject(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<access::Collection<access::AccessObject>> AllForms() override { return container(*st_, "Forms"); }
  std::shared_ptr<access::Collection<access::AccessObject>> AllReports() override { return container(*st_, "Reports"); }
  std::shared_ptr<access::Collection<access::AccessObject>> AllMacros() override { return container(*st_, "Scripts"); }

 private:
  std::shared_ptr<State> st_;
};

// ---- open forms ----

std::optional<StorageEntry> find_entry(State& st, const char* container, const std::string& name) {
  const State::Container& c = st.container(container);
  const auto it = c.first_by_name.find(to_lower_utf8(name));
  if (it == c.first_by_name.end()) return std::nullopt;
  return c.entries[it->second];
}

std::optional<std::string> event_value(const std::vector<mdb::DesignProperty>& events, const std::string& name) {
  for (const auto& e : events)
    if (e.name == name) return e.value;
  return std::nullopt;
}

class ControlObject : public access::Control {
 public:
  explicit ControlObject(DesignControl c) : c_(std::move(c)) {}
  std::string Name() override { return c_.name; }
  long long ControlType() override { return c_.type; }
  std::string ControlSource() override {
    if (!mdb::control_has_source(c_.type))
      throw access::AutomationError("Cet objet n'a pas de propriete ControlSource");
    return c_.source;
  }
  std::optional<std::string> ControlSourceIfAny() override {
    if (!mdb::control_has_source(c_.type)) return std::nullopt;
    return c_.source;
  }
  std::optional<std::string> PropertyIfAny(const std::string& name) override {
    if (mdb::control_has_row_source(c_.type)) {
      if (name == "RowSource") return c_.row_source;
      if (name == "RowSourceType") return c_.row_source_type;
    }
    return event_value(c_.events, name);
  }

 private:
  DesignControl c_;
};

class SectionObject : public access::FormSection {
 public:
  explicit SectionObject(mdb::DesignSection s) : s_(std::move(s)) {}
  std::string Name() override { return s_.name; }
  std::optional<std::string> PropertyIfAny(const std::string& name) override { return event_value(s_.events, name); }

 private:
  mdb::DesignSection s_;
};

// The design keeps only the sections that have event properties; they are
// numbered in design order.
class FormObject : public access::Form {
 public:
  explicit FormObject(FormDesign d) : d_(std::move(d)) {}
  std::string RecordSource() override { return d_.record_source; }
  std::optional<std::string> PropertyIfAny(const std::string& name) override { return event_value(d_.events, name); }
  std::shared_ptr<access::FormSection> Section(long long index) override {
    if (index < 0 || static_cast<size_t>(index) >= d_.sections.size())
      throw access::AutomationError("La section " + std::to_string(index) + " n'existe pas");
    return std::make_shared<SectionObject>(d_.sections[static_cast<size_t>(index)]);
  }
  std::shared_ptr<access::Collection<access::Control>> Controls() override {
    std::vector<std::shared_ptr<access::Control>> items;
    for (const DesignControl& c : d_.controls) items.push_back(std::make_shared<ControlObject>(c));
    return std::make_shared<VectorCollection<access::Control>>(std::move(items));
  }

 private:
  FormDesign d_;
};

class DoCmd : public access::DoCmdObject {
 public:
  explicit DoCmd(std::shared_ptr<State> st) : st_(std::move(st)) {}
  void OpenForm(const std::string& name, long long /*view*/) override {
    std::optional<StorageEntry> e = find_entry(*st_, "Forms", name);
    if (!e) throw access::AutomationError("Le formulaire '" + name + "' est introuvable");
    st_->open_forms[to_lower_utf8(name)] = read_form_design(st_->tree(), "Forms", *e);
  }
  void OpenReport(const std::string& name, long long /*view*/) override {
    std::optional<StorageEntry> e = find_entry(*st_, "Reports", name);
    if (!e) throw access::AutomationError("L'etat '" + name + "' est introuvable");
    st_->open_reports[to_lower_utf8(name)] = read_form_design(st_->tree(), "Reports", *e);
  }
  void Close(long long object_type, const std::string& name) override {
    if (object_type == access::ACOBJECT_TYPE_FORM) st_->open_forms.erase(to_lower_utf8(name));
    if (object_type == access::ACOBJECT_TYPE_REPORT) st_->open_reports.erase(to_lower_utf8(name));
  }

 private:
  std::shared_ptr<State> st_;
};

}  // namespace

StorageObjects::StorageObjects(std::function<StorageNode()> load) : state_(std::make_shared<State>()) {
  state_->load = std::move(load);
}
StorageObjects::~StorageObjects() = default;

std::shared_ptr<access::Vbe> StorageObjects::vbe() { return std::make_shared<VbeObject>(state_); }

std::vector<mdb::VbaDirReference> StorageObjects::vba_references() { return state_->vba().references; }
std::shared_ptr<access::AccessProject> StorageObjects::current_project() {
  state_->tree();
  return std::make_shared<ProjectObject>(state_);
}
std::shared_ptr<access::DoCmdObject> StorageObjects::docmd() { return std::make_shared<DoCmd>(state_); }

std::shared_ptr<access::Form> StorageObjects::form(const std::string& name) {
  auto it = state_->open_forms.find(to_lower_utf8(name));
  if (it == state_->open_forms.end())
    throw access::AutomationError("Le formulaire '" + name + "' n'est pas ouvert");
  return std::make_shared<FormObject>(it->second);
}

std::shared_ptr<access::Form> StorageObjects::report(const std::string& name) {
  auto it = state_->open_reports.find(to_lower_utf8(name));
  if (it == state_->open_reports.end()) throw access::AutomationError("L'etat '" + name + "' n'est pas ouvert");
  return std::make_shared<FormObject>(it->second);
}

void StorageObjects::save_macro_as_text(const std::string& name, const std::string& path) {
  std::optional<StorageEntry> e = find_entry(*state_, "Scripts", name);
  if (!e) throw access::AutomationError("La macro '" + name + "' est introuvable");
  const std::string text = read_macro_text(state_->tree(), *e);
  // UTF-16LE with a byte-order mark.
  const std::u16string u = utf8_to_utf16(text);
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + 2 * u.size());
  for (const char16_t c : u) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  std::ofstream f(platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
  if (!f) throw access::OsError("ecriture impossible : " + path + " (" + std::strerror(errno) + ")");
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw access::OsError("ecriture impossible : " + path);
}

}  // namespace tarnwick::access

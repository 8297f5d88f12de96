#include "tarnwick/parsing/extract_child.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/access/scripted_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"
#include "tarnwick/parsing/records_json.hpp"
#include "tarnwick/parsing/schema.hpp"

namespace tarnwick {

namespace {

// Writes whole lines to one descriptor.
class Channel {
 public:
  Channel() : fd_(platform::inherited_channel(EXTRACT_CHANNEL_FD)) {
    if (fd_ < 0) fd_ = 1;
  }
  // The compact dump escapes line breaks inside strings, so each message stays on one line and the
  // final newline alone ends it. Bytes that are not valid UTF-8 are replaced; with the strict
  // handler, one badly encoded name would make the dump throw.
  void send(const Json& message) {
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    write_all(line);
  }
  // A parent that is gone has nothing more to be told.
  void write_all(std::string_view data) { platform::write_all(fd_, data); }

 private:
  int fd_;
};

class ChannelConsole : public Console {
 public:
  explicit ChannelConsole(Channel& channel) : channel_(channel) {}
  void out(std::string_view line) override { channel_.send(Json{{"out", std::string(line)}}); }
  void err(std::string_view line) override { channel_.send(Json{{"err", std::string(line)}}); }

 private:
  Channel& channel_;
};

// Returns normally when the variable is unset or holds any other word, and the extraction then
// goes ahead.
void apply_test_fault(Channel& channel, ChannelConsole& console) {
  const char* fault = std::getenv(EXTRACT_FAULT_ENV);
  if (!fault) return;
  const std::string_view f(fault);
  if (f == "crash") {
    console.out("  extraction : essai d'arret brutal");
    platform::crash_now();
  } else if (f == "hang") {
    console.out("  extraction : essai de blocage");
    platform::hang_forever();
  } else if (f == "memory") {
    console.out("  extraction : essai de depassement memoire");
    std::vector<std::unique_ptr<char[]>> hog;
    for (;;) {
      hog.emplace_back(new char[64 << 20]);
      // Writing to each 64 MB block makes its pages really used, not just reserved. With a ceiling
      // of 2048 MB, no more than 32 blocks can fit.
      std::memset(hog.back().get(), 1, 64 << 20);
    }
  } else if (f == "garbage") {
    console.out("  extraction : essai de resultat illisible");
    channel.write_all("{\"schema\": [pas du json\n");
    // Exits with the success code, so only the unreadable line tells the parent that something
    // went wrong.
    std::exit(0);
  }
}

// One collection's entries and the errors recorded while it was walked.
ComExtractResult collection_part(std::string_view collection, const ComExtractResult& so_far, size_t errors_before) {
  ComExtractResult part;
  part.com_time_s.reset();
  if (collection == "queries") part.queries = so_far.queries;
  else if (collection == "relations") part.relations = so_far.relations;
  else if (collection == "tabledefs") part.tabledefs = so_far.tabledefs;
  else if (collection == "modules") part.modules = so_far.modules, part.vba_references = so_far.vba_references;
  else if (collection == "forms") part.forms = so_far.forms;
  else if (collection == "reports") part.reports = so_far.reports;
  else if (collection == "macros") part.macros = so_far.macros;
  part.errors.assign(so_far.errors.begin() + static_cast<long>(std::min(errors_before, so_far.errors.size())),
                     so_far.errors.end());
  return part;
}

// Empties one collection of a result (one handed over already).
void clear_collection(std::string_view collection, ComExtractResult& r) {
  if (collection == "queries") r.queries.clear();
  else if (collection == "relations") r.relations.clear();
  else if (collection == "tabledefs") r.tabledefs.clear();
  else if (collection == "modules") r.modules.clear(), r.vba_references.clear();
  else if (collection == "forms") r.forms.clear();
  else if (collection == "reports") r.reports.clear();
  else if (collection == "macros") r.macros.clear();
}

}  // namespace

long long extract_memory_setting(const char* v) {
  if (!v || !*v) return DEFAULT_EXTRACT_MEMORY_MB;
  char* end = nullptr;
  const long long mb = std::strtoll(v, &end, 10);
  // The whole text must be a number in range: "4096" gives 4096, while "4096MB", "0" and "-1" give
  // the default. A number too large for the type is clamped by strtoll and then fails the upper
  // bound.
  if (end == v || *end != '\0' || mb <= 0 || mb > (1LL << 30)) return DEFAULT_EXTRACT_MEMORY_MB;
  return mb;
}

long long extract_memory_setting() { return extract_memory_setting(std::getenv("TARNWICK_EXTRACT_MEMORY_MB")); }

namespace {

// Caps the child's address space; an allocation refused past it ends the
// child with EXTRACT_MEMORY_EXIT at once (libraries in C that abort on a
// failed allocation end it by SIGABRT instead: stopped either way).
void apply_memory_ceiling() { platform::cap_own_memory(extract_memory_setting(), EXTRACT_MEMORY_EXIT); }

}  // namespace

int extract_child_main(const std::vector<std::string>& args) {
  apply_memory_ceiling();
  Channel channel;
  ChannelConsole console(channel);
  const bool schema = args.size() == 2 && args[0] == "schema";
  const bool com = args.size() == 3 && args[0] == "com";
  const bool both = args.size() == 3 && args[0] == "both";
  double timeout = 30.0;
  if (com || both) {
    char* end = nullptr;
    timeout = std::strtod(args[2].c_str(), &end);
    if (end == args[2].c_str() || *end != '\0') {
      channel.send(Json{{"failure", "delai invalide : " + args[2]}});
      return 2;
    }
  }
  if (!schema && !com && !both) {
    channel.send(Json{{"failure", "usage : __extract schema <base> | __extract com|both <base> <secondes>"}});
    return 2;
  }
  apply_test_fault(channel, console);
  const std::string& db_path = args[1];
  if (schema || both) {
    try {
      std::optional<SchemaExtractResult> scripted = access::scripted_schema_result(db_path);
      channel.send(Json{{"schema", to_json(scripted ? *scripted : extract_schema(db_path))}});
    } catch (const std::exception& e) {
      channel.send(Json{{schema ? "failure" : "schema_failure", std::string(e.what())}});
    }
  }
  if (com || both) {
    try {
      // Each collection is handed over once read, so that what was read
      // survives a child stopped later on (time limit, crash). The last
      // message holds what no earlier one did: the collections not handed
      // over, the whole list of errors (in the order they were met) and the
      // time; the parent puts the collections back in.
      ExtractOptions options;
      size_t errors_before = 0;
      std::vector<std::string> sent;
      bool catalogue_sent = false;
      options.on_collection_begin = [&](std::string_view collection, const ComExtractResult& so_far) {
        errors_before = so_far.errors.size();
        // The catalogue first, so that a child stopped later still leaves
        // the parent what should have been read.
        if (collection == COM_COLLECTIONS[0].name && so_far.catalogue) {
          channel.send(Json{{"com_catalogue", to_json(*so_far.catalogue)}});
          catalogue_sent = true;
        }
        channel.send(Json{{"com_begin", std::string(collection)}});
      };
      options.on_collection_end = [&](std::string_view collection, const ComExtractResult& so_far) {
        channel.send(Json{{"com_part", to_json(collection_part(collection, so_far, errors_before))}});
        sent.emplace_back(collection);
      };
      ComExtractResult result = extract_com(db_path, timeout, console, options);
      for (const std::string& collection : sent) clear_collection(collection, result);
      if (catalogue_sent) result.catalogue.reset();
      channel.send(Json{{"com", to_json(result)}});
    } catch (const std::exception& e) {
      channel.send(Json{{"failure", std::string(e.what())}});
    }
  }
  return 0;
}

namespace {
// A static inside a function is built on first use, so the path can be set or read whatever the
// initialization order of other files.
std::string& program_slot() {
  static std::string path;
  return path;
}
}  // namespace

void set_extract_program(const std::string& path) { program_slot() = path; }

// An empty path counts as not set. The pointer refers to the shared string, so a later
// set_extract_program changes what it shows.
const std::string* extract_program() { return program_slot().empty() ? nullptr : &program_slot(); }

}  // namespace tarnwick

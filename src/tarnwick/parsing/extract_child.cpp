#include "tarnwick/parsing/extract_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/parsing/access/scripted_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"
#include "tarnwick/parsing/records_json.hpp"
#include "tarnwick/parsing/schema.hpp"

namespace tarnwick {

namespace {

// Writes whole lines to one descriptor.
class Channel {
 public:
  Channel() : fd_(fcntl(EXTRACT_CHANNEL_FD, F_GETFD) != -1 ? EXTRACT_CHANNEL_FD : 1) {}
  void send(const Json& message) {
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    write_all(line);
  }
  void write_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // the parent is gone: nothing more to tell
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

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

void apply_test_fault(Channel& channel, ChannelConsole& console) {
  const char* fault = std::getenv(EXTRACT_FAULT_ENV);
  if (!fault) return;
  const std::string_view f(fault);
  if (f == "crash") {
    console.out("  extraction : essai d'arret brutal");
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  } else if (f == "hang") {
    console.out("  extraction : essai de blocage");
    for (;;) pause();
  } else if (f == "garbage") {
    console.out("  extraction : essai de resultat illisible");
    channel.write_all("{\"schema\": [pas du json\n");
    std::exit(0);
  }
}

}  // namespace

int extract_child_main(const std::vector<std::string>& args) {
  Channel channel;
  ChannelConsole console(channel);
  const bool schema = args.size() == 2 && args[0] == "schema";
  const bool com = args.size() == 3 && args[0] == "com";
  double timeout = 30.0;
  if (com) {
    char* end = nullptr;
    timeout = std::strtod(args[2].c_str(), &end);
    if (end == args[2].c_str() || *end != '\0') {
      channel.send(Json{{"failure", "delai invalide : " + args[2]}});
      return 2;
    }
  }
  if (!schema && !com) {
    channel.send(Json{{"failure", "usage : __extract schema <base> | __extract com <base> <secondes>"}});
    return 2;
  }
  apply_test_fault(channel, console);
  const std::string& db_path = args[1];
  try {
    if (schema) {
      std::optional<SchemaExtractResult> scripted = access::scripted_schema_result(db_path);
      channel.send(Json{{"schema", to_json(scripted ? *scripted : extract_schema(db_path))}});
    } else {
      channel.send(Json{{"com", to_json(extract_com(db_path, timeout, console))}});
    }
  } catch (const std::exception& e) {
    channel.send(Json{{"failure", std::string(e.what())}});
  }
  return 0;
}

namespace {
std::string& program_slot() {
  static std::string path;
  return path;
}
}  // namespace

void set_extract_program(const std::string& path) { program_slot() = path; }

const std::string* extract_program() { return program_slot().empty() ? nullptr : &program_slot(); }

}  // namespace tarnwick

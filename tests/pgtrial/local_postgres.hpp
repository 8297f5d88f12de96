#pragma once
// A PostgreSQL cluster of one's own (initdb and pg_ctl from the Debian
// packages) in a temporary folder, on a free local port: local socket
// trusted, TCP on 127.0.0.1 with a password. As root, it runs as the
// postgres user. Shared by the trial's tests and its copy benchmark.
#include <libpq-fe.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/common/child_process.hpp"

namespace tarnwick::testing {

inline const std::filesystem::path PG_BIN = "/usr/lib/postgresql/15/bin";

// Runs a program; its output lines appended to `out`; its exit status, -1
// when it did not end by itself.
inline int run(const std::vector<std::string>& argv, std::string* out = nullptr, double timeout = 300,
               std::vector<std::pair<std::string, std::string>> env = {}) {
  ChildOptions o;
  o.argv = argv;
  o.env = {{"TARNWICK_NO_UPDATE_CHECK", "1"}};
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.timeout_seconds = timeout;
  const ChildOutcome outcome = run_child(o, [&](ChildStream, std::string_view line) {
    if (out) out->append(line).append("\n");
  });
  return outcome.exited ? outcome.exit_code : -1;
}

inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class LocalPostgres {
 public:
  explicit LocalPostgres(std::string password) : password_(std::move(password)) {}
  LocalPostgres(const LocalPostgres&) = delete;
  LocalPostgres& operator=(const LocalPostgres&) = delete;
  ~LocalPostgres() { stop(); }

  bool start(std::string& why) {
    namespace fs = std::filesystem;
    if (!fs::exists(PG_BIN / "initdb") || !fs::exists(PG_BIN / "pg_ctl")) {
      why = "binaires PostgreSQL absents de " + PG_BIN.string();
      return false;
    }
    std::string tmpl = (fs::temp_directory_path() / "tw_pgtrial_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    dir_ = tmpl;
    const passwd* pw = nullptr;
    if (geteuid() == 0) {
      pw = getpwnam("postgres");
      if (!pw) {
        why = "utilisateur postgres absent (necessaire quand les tests tournent en root)";
        return false;
      }
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
      as_ = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    std::ofstream(dir_ / "pw") << password_ << "\n";
    if (pw && chown((dir_ / "pw").c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
    port_ = free_port();
    std::string log;
    if (cmd({(PG_BIN / "initdb").string(), "-D", (dir_ / "data").string(), "-U", "trial", "--auth-local=trust",
             "--auth-host=scram-sha-256", "--pwfile=" + (dir_ / "pw").string(), "-E", "UTF8", "--no-locale"},
            &log) != 0) {
      why = "initdb a echoue : " + log;
      return false;
    }
    if (cmd({(PG_BIN / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(), "-w", "-o",
             "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -c unix_socket_directories=" + dir_.string(),
             "start"},
            &log) != 0) {
      why = "pg_ctl start a echoue : " + log;
      return false;
    }
    running_ = true;
    return true;
  }

  void stop() {
    if (running_) cmd({(PG_BIN / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "fast", "-w", "stop"});
    running_ = false;
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

  std::string socket_dsn() const {
    return "host=" + dir_.string() + " port=" + std::to_string(port_) + " user=trial dbname=postgres";
  }
  int port() const { return port_; }
  // The cluster's folder (readable by the server's user).
  const std::filesystem::path& dir() const { return dir_; }

  // Runs `sql` (one or more statements) over the local socket; the rows of
  // the last result, fields joined by '|' (NULL as empty). False with the
  // server's message.
  bool query(const std::string& sql, std::vector<std::string>& rows, std::string& error) const {
    PGconn* c = PQconnectdb(socket_dsn().c_str());
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, sql.c_str());
    const auto status = PQresultStatus(r);
    const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
    if (!ok) error = PQerrorMessage(c);
    for (int i = 0; ok && status == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
      std::string line;
      for (int j = 0; j < PQnfields(r); ++j) line += (j ? "|" : "") + std::string(PQgetvalue(r, i, j));
      rows.push_back(std::move(line));
    }
    PQclear(r);
    PQfinish(c);
    return ok;
  }

 private:
  int cmd(std::vector<std::string> argv, std::string* out = nullptr) {
    argv.insert(argv.begin(), as_.begin(), as_.end());
    return run(argv, out, 120);
  }
  std::string password_;
  std::filesystem::path dir_;
  std::vector<std::string> as_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace tarnwick::testing

#include "tarnwick/common/child_process.hpp"

// Child processes on Windows: CreateProcessW into a job object that kills
// every member when the job is closed or at the time limit (so whatever the
// child started goes too); standard output, standard error and the message
// channel are pipes read by one thread each.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "tarnwick/common/child_lines.hpp"
#include "tarnwick/common/windows_text.hpp"

namespace tarnwick {

namespace {

// Handles become inheritable only while a child is being created, under
// this lock, so that children started at the same time by other threads
// never receive each other's pipes.
std::mutex& creation_lock() {
  static std::mutex m;
  return m;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

struct PipePair {
  Handle read, write;
  bool open() { return CreatePipe(&read.h, &write.h, nullptr, 0) != 0; }
};

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(c);
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out.push_back(c);
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// This process's environment with the given variables set or replaced, as a
// block for CreateProcessW (names compared without case, as Windows does).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  auto upper = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
  };
  std::map<std::wstring, std::wstring> items;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      const std::wstring item(p);
      const size_t eq = item.find(L'=', 1);  // "=C:=C:\\..." entries start with '='
      if (eq == std::wstring::npos) continue;
      items[upper(item.substr(0, eq))] = item;
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : overrides) {
    const std::wstring name = wide_from_utf8(k);
    items[upper(name)] = name + L"=" + wide_from_utf8(v);
  }
  std::wstring block;
  for (const auto& [key, item] : items) {
    block += item;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Chunks read from the pipes, handed to the calling thread.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<int, std::string>> chunks;  // source index, bytes ("" at the end)
};

void read_pipe(HANDLE pipe, int index, Inbox& inbox) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) break;
    std::lock_guard<std::mutex> lock(inbox.mu);
    inbox.chunks.emplace_back(index, std::string(buf, n));
    inbox.cv.notify_one();
  }
  std::lock_guard<std::mutex> lock(inbox.mu);
  inbox.chunks.emplace_back(index, std::string());
  inbox.cv.notify_one();
}

}  // namespace

std::string signal_name(int code) {
  switch (static_cast<unsigned long>(code)) {
    case 0xC0000005UL: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC00000FDUL: return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000094UL: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC000001DUL: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000409UL: return "STATUS_STACK_BUFFER_OVERRUN";
    case 0xC0000017UL: return "STATUS_NO_MEMORY";
    case 0xC000013AUL: return "STATUS_CONTROL_C_EXIT";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(code));
      return std::string("exception ") + buf;
    }
  }
}

ChildOutcome run_child(const ChildOptions& options, const ChildLineHandler& on_line) {
  ChildOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  if (options.argv.empty()) {
    outcome.start_error = "aucun programme a lancer";
    return outcome;
  }

  PipePair out, err, channel;
  if (!out.open() || !err.open() || (options.channel_fd > 0 && !channel.open())) {
    outcome.start_error = "creation des tubes impossible : " + std::system_category().message(GetLastError());
    return outcome;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

  auto env = options.env;
  if (options.channel_fd > 0)
    env.emplace_back("TARNWICK_CHANNEL_" + std::to_string(options.channel_fd),
                     std::to_string(reinterpret_cast<std::uintptr_t>(channel.write.h)));
  std::wstring block = environment_block(env);

  std::wstring command;
  for (const auto& a : options.argv) {
    if (!command.empty()) command.push_back(L' ');
    command += quote_argument(wide_from_utf8(a));
  }
  const std::wstring program = wide_from_utf8(options.argv[0]);

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
  }

  PROCESS_INFORMATION pi{};
  DWORD create_error = 0;
  {
    std::lock_guard<std::mutex> lock(creation_lock());
    for (HANDLE h : {out.write.h, err.write.h, channel.write.h})
      if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h;
    si.hStdOutput = out.write.h;
    si.hStdError = err.write.h;
    // A path to an .exe runs as it is; a bare name is looked up on PATH.
    const bool has_path = program.find_first_of(L"\\/") != std::wstring::npos;
    if (!CreateProcessW(has_path ? program.c_str() : nullptr, command.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, block.data(), nullptr, &si,
                        &pi))
      create_error = GetLastError();
    for (HANDLE h : {out.write.h, err.write.h, channel.write.h})
      if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  if (create_error != 0) {
    outcome.start_error = "lancement de " + options.argv[0] + " impossible : " +
                          std::system_category().message(static_cast<int>(create_error));
    return outcome;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (job.h) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  out.write.reset();
  err.write.reset();
  channel.write.reset();
  outcome.started = true;

  Inbox inbox;
  std::vector<std::thread> readers;
  readers.emplace_back(read_pipe, out.read.h, 0, std::ref(inbox));
  readers.emplace_back(read_pipe, err.read.h, 1, std::ref(inbox));
  if (channel.read.h) readers.emplace_back(read_pipe, channel.read.h, 2, std::ref(inbox));
  LineBuffer lines[3] = {LineBuffer(ChildStream::Stdout, on_line), LineBuffer(ChildStream::Stderr, on_line),
                         LineBuffer(ChildStream::Channel, on_line)};
  size_t open_sources = readers.size();

  const bool limited = options.timeout_seconds > 0.0;
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(limited ? options.timeout_seconds : 0.0));
  auto stop_when_due = [&] {
    if (outcome.timed_out) return;
    const bool cancelled = options.cancel && options.cancel->load();
    if (!cancelled && !(limited && std::chrono::steady_clock::now() >= deadline)) return;
    if (job.h) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
    outcome.timed_out = true;
  };

  while (open_sources > 0) {
    stop_when_due();
    std::deque<std::pair<int, std::string>> ready;
    {
      std::unique_lock<std::mutex> lock(inbox.mu);
      inbox.cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return !inbox.chunks.empty(); });
      ready.swap(inbox.chunks);
    }
    for (auto& [index, bytes] : ready) {
      if (bytes.empty()) {
        lines[index].finish();
        --open_sources;
      } else {
        lines[index].feed(bytes.data(), bytes.size());
      }
    }
    // Pipes stay open while a grandchild holds them: once the child has
    // ended and been stopped, nothing more is waited for.
    if (outcome.timed_out && WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0) break;
  }
  while (WaitForSingleObject(process.h, 50) == WAIT_TIMEOUT) stop_when_due();
  // Whatever the child started ends with it.
  if (job.h) TerminateJobObject(job.h, 1);
  // The job's processes are gone, so every pipe has reached its end.
  for (auto& r : readers) r.join();
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  if (code >= 0xC0000000UL && !outcome.timed_out) {
    outcome.signal = static_cast<int>(code);
  } else {
    outcome.exited = !outcome.timed_out;
    outcome.exit_code = static_cast<int>(code);
  }
  outcome.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

}  // namespace tarnwick

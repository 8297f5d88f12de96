/*
 * Carries out one HTTP exchange with synchronous WinHTTP calls. perform_exchange splits the URL,
 * chooses a proxy, then opens a session, a connection and a request, each handle depending on the
 * one before and closed in reverse order on return or throw. It sends headers and body together,
 * reads the status and headers, then loops over the body, handing pieces to the caller's sink or
 * collecting them. When a cancellation flag is given, a watcher thread runs alongside and shares
 * the request handle with this sequence.
 */
#include "tarnwick/common/http_client.hpp"

// The HTTP(S) client over WinHTTP: TLS peers are verified against the
// Windows certificate store; proxies come from http_proxy/https_proxy when
// set (as on Linux), else from the system's settings.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "tarnwick/common/windows_text.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick::http {
namespace {

// Copying is disabled since two owners would close the same handle twice.
struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

std::string error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "delai depasse";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "connexion impossible";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "nom de serveur inconnu";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connexion interrompue";
    case ERROR_WINHTTP_SECURE_FAILURE: return "echec de la connexion securisee (certificat)";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "adresse non prise en charge";
    case ERROR_WINHTTP_INVALID_URL: return "adresse invalide";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "redirection impossible";
    default: return "erreur WinHTTP " + std::to_string(code);
  }
}

[[noreturn]] void fail(const Request& request, DWORD code) {
  throw HttpError("requete " + request.method + " " + request.url + " impossible : " + error_text(code));
}

// The proxy named by the environment for this scheme, without its scheme
// ("host:port"), or "" when none applies.
std::string environment_proxy(bool https, const std::string& host) {
  // Exclusions are tested first, so a host listed here gets no environment proxy even when one is
  // set.
  if (const char* none = std::getenv("no_proxy"); none && *none) {
    std::string list = none;
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = list.find(',', start);
      std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // After the last item start goes one past the size, which ends the loop. A trailing comma
      // gives one more, empty item, which is skipped.
      start = comma == std::string::npos ? list.size() + 1 : comma + 1;
      while (!item.empty() && item.front() == ' ') item.erase(0, 1);
      while (!item.empty() && item.back() == ' ') item.pop_back();
      if (item.empty()) continue;
      if (item == "*") return {};
      if (item.front() == '.') item.erase(0, 1);
      if (host == item || (host.size() > item.size() && host.compare(host.size() - item.size(), item.size(), item) == 0 &&
                           host[host.size() - item.size() - 1] == '.'))
        return {};
    }
  }
  const char* v = std::getenv(https ? "https_proxy" : "http_proxy");
  if (!v || !*v) v = std::getenv(https ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (!v || !*v) return {};
  std::string proxy = v;
  if (const size_t at = proxy.find("://"); at != std::string::npos) proxy.erase(0, at + 3);
  while (!proxy.empty() && proxy.back() == '/') proxy.pop_back();
  return proxy;
}

std::wstring query_header_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  // This first call has no buffer and is meant to fail: it yields the size needed, in bytes. Any
  // other error, such as an absent header, gives an empty text.
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring out(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  // On success size no longer counts the terminating null, so this trims it from the string.
  out.resize(size / sizeof(wchar_t));
  return out;
}

// "Name: value" lines after the status line.
Headers parse_headers(const std::string& raw) {
  Headers out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find("\r\n", start);
    // A last line without a line break runs to the end of the text; start then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = raw.size();
    add_header_line(out, std::string_view(raw).substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// Closes the request handle once the cancellation flag is set, which ends
// the WinHTTP call under way; the handle is then no longer the
// InternetHandle's to close (this object goes first, being declared after).
class Canceller {
 public:
  Canceller(InternetHandle& request, const std::atomic<bool>* cancel) : request_(request) {
    if (!cancel) return;
    // The watcher holds mu_ except while waiting, so done_ is always read under the lock. It looks
    // at the flag at once and then about every 100 ms.
    watcher_ = std::thread([this, cancel] {
      std::unique_lock lock(mu_);
      while (!done_) {
        if (cancel->load()) {
          WinHttpCloseHandle(request_.h);
          closed_ = true;
          return;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  }
  ~Canceller() {
    if (!watcher_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      // Set under the lock so that the watcher cannot miss it between its test and its wait; the
      // notification then spares the rest of the 100 ms.
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
    // Done after the join, when no other thread can touch the handle. Without it InternetHandle
    // would close the handle a second time.
    if (closed_) request_.h = nullptr;
  }
  bool cancelled() const { return closed_; }

 private:
  InternetHandle& request_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> closed_{false};
  std::thread watcher_;
};

}  // namespace

Response perform_exchange(const Request& request) {
  const std::wstring url = wide_from_utf8(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 asks WinHttpCrackUrl for pointers into url instead of copies. They are not
  // null-terminated, so the strings below are built with explicit lengths, and url must outlive
  // parts.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) fail(request, GetLastError());
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const std::string agent = request.user_agent.empty() ? std::string("TarnwickAI/") + VERSION : request.user_agent;
  const std::string proxy = environment_proxy(https, utf8_from_wide(host));
  const std::wstring proxy_w = wide_from_utf8(proxy);
  // A named proxy is given no bypass list because environment_proxy has already applied no_proxy.
  // Without one, Windows finds the proxy itself.
  InternetHandle session(proxy.empty()
                             ? WinHttpOpen(wide_from_utf8(agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                             : WinHttpOpen(wide_from_utf8(agent).c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                           proxy_w.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) {
    // Older systems do not know the automatic proxy: the default one then.
    session.h = WinHttpOpen(wide_from_utf8(agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.h) fail(request, GetLastError());
  }
  const auto& t = request.timeouts;
  const int connect_ms = t.connect.count() > 0 ? static_cast<int>(t.connect.count()) : 0;
  // WinHTTP has no whole-exchange limit: the stall limit (or the total one)
  // bounds each send and receive.
  const auto per_step = t.stall.count() > 0 ? t.stall : t.total;
  const int step_ms = per_step.count() > 0 ? static_cast<int>(per_step.count()) : 0;
  // The values are for name resolution, connection, sending and receiving, in that order; 0 means
  // no limit. Resolution and connection each get the full connect time.
  WinHttpSetTimeouts(session.h, connect_ms, connect_ms, step_ms, step_ms);
  if (!request.on_body) {
    // Lets WinHTTP negotiate and decode compression. A streamed body is left as sent, so that its
    // pieces add up to the Content-Length given with them.
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    WinHttpSetOption(session.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
  }

  InternetHandle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection.h) fail(request, GetLastError());
  InternetHandle req(WinHttpOpenRequest(connection.h, wide_from_utf8(request.method).c_str(), path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        https ? WINHTTP_FLAG_SECURE : 0));
  if (!req.h) fail(request, GetLastError());
  // Created before the request is sent so that the watcher covers the send, the wait for the reply
  // and the whole body loop.
  Canceller canceller(req, request.cancel);
  // Even when redirects are followed, one from HTTPS to plain HTTP is not.
  DWORD redirects = request.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                             : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  if (request.follow_redirects) {
    DWORD most = 5;
    WinHttpSetOption(req.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
  }

  std::wstring header_block;
  for (const auto& [name, value] : request.headers) header_block += wide_from_utf8(name + ": " + value) + L"\r\n";
  // A header length of -1 tells WinHTTP to measure the null-terminated block itself. The body goes
  // in whole, with its size as both the part given and the total, so no separate write follows.
  const BOOL sent = WinHttpSendRequest(req.h, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                                       static_cast<DWORD>(-1L),
                                       request.body.empty() ? WINHTTP_NO_REQUEST_DATA
                                                            : const_cast<char*>(request.body.data()),
                                       static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0);
  if (!sent || !WinHttpReceiveResponse(req.h, nullptr)) fail(request, GetLastError());

  Response response;
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                      &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<long>(status);
  response.headers = parse_headers(utf8_from_wide(query_header_text(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
  std::uint64_t expected = 0;
  for (const auto& [name, value] : response.headers) {
    // The size test, 14 being the length of "Content-Length", spares most names the comparison. A
    // value that is not a number gives 0, the same as an absent header.
    if (name.size() == 14 && _stricmp(name.c_str(), "Content-Length") == 0) expected = std::strtoull(value.c_str(), nullptr, 10);
  }
  // A HEAD reply announces a length but has no body to read.
  if (request.method == "HEAD") return response;

  std::string piece;
  for (;;) {
    DWORD available = 0;
    // Waits until some data has arrived; 0 bytes available marks the end of the body.
    if (!WinHttpQueryDataAvailable(req.h, &available)) fail(request, GetLastError());
    if (available == 0) break;
    piece.resize(available);
    DWORD got = 0;
    if (!WinHttpReadData(req.h, piece.data(), available, &got)) fail(request, GetLastError());
    if (got == 0) break;
    if (request.on_body) {
      BodyChunk chunk;
      // Only the first got bytes are valid, and piece is reused by the next round, so a sink must
      // copy what it wants to keep.
      chunk.data = std::string_view(piece.data(), got);
      chunk.status = response.status;
      chunk.expected_length = expected;
      // An exception from the sink can simply propagate, as no WinHTTP call is on the stack here;
      // the destructors stop the watcher and close the handles.
      request.on_body(chunk);
    } else {
      response.body.append(piece.data(), got);
    }
  }
  return response;
}

}  // namespace tarnwick::http

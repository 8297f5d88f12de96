/*
 * Carries out one HTTP exchange with libcurl, reached through a table of function pointers that is
 * filled on first use. perform_exchange sets up an easy handle from the Request, runs it
 * synchronously and converts failures to HttpError. During the transfer libcurl calls back into
 * the functions here: body bytes go either to Response::body or to the caller's sink, and header
 * lines to add_header_line. The option values point at locals and at the request itself, so these
 * must stay in place until easy_perform returns.
 */
#include "tarnwick/common/http_client.hpp"

// libcurl is loaded on the first request rather than linked: with the thirty
// libraries it pulls in, it would add some 9 ms and 270 page faults to every
// start of the program, and the program starts once per database scanned
// (its extraction child), which never makes a request.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <exception>
#include <memory>
#include <mutex>

#include "tarnwick/version.hpp"

namespace tarnwick::http {
namespace {

// The types are taken from curl's own declarations; decltype does not evaluate its operand, so no
// link-time reference to libcurl arises.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// F is deduced from the table's field, so the cast always matches the declared signature. A
// missing symbol throws, which keeps a partly filled table from being used.
template <class F>
void bind(void* library, F& target, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) throw HttpError(std::string("libcurl incomplete : ") + name + " introuvable");
  target = reinterpret_cast<F>(symbol);
}

// Loaded and initialised once (a failed load is tried again on the next request).
const CurlApi& libcurl() {
  static const CurlApi api = [] {
    // The library handle is never closed on success, as the pointers in the table must stay valid
    // for the rest of the program.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      throw HttpError(std::string("libcurl introuvable (libcurl.so.4) : ") + (why ? why : "?"));
    }
    CurlApi c{};
    bind(library, c.global_init, "curl_global_init");
    bind(library, c.easy_init, "curl_easy_init");
    bind(library, c.easy_cleanup, "curl_easy_cleanup");
    bind(library, c.easy_setopt, "curl_easy_setopt");
    bind(library, c.easy_getinfo, "curl_easy_getinfo");
    bind(library, c.easy_perform, "curl_easy_perform");
    bind(library, c.easy_strerror, "curl_easy_strerror");
    bind(library, c.slist_append, "curl_slist_append");
    bind(library, c.slist_free_all, "curl_slist_free_all");
    // Running inside the static's initialiser makes this happen once and before any easy_init,
    // even if two threads make the first request together.
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return api;
}

// libcurl treats any returned count other than the one it offered as a write error and aborts, so
// the full size is returned.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Lives on perform_exchange's stack for one transfer. sink points into the Request, and failure
// carries the sink's exception back across libcurl.
struct StreamTarget {
  CURL* curl;
  const std::function<void(const BodyChunk&)>* sink;
  std::exception_ptr failure;
};

size_t on_body_stream(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<StreamTarget*>(user);
  BodyChunk chunk;
  chunk.data = std::string_view(data, size * count);
  libcurl().easy_getinfo(target->curl, CURLINFO_RESPONSE_CODE, &chunk.status);
  // libcurl reports -1 for an unknown length, which becomes 0 as BodyChunk promises.
  curl_off_t length = -1;
  libcurl().easy_getinfo(target->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  chunk.expected_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  try {
    (*target->sink)(chunk);
  } catch (...) {
    // An exception must not cross libcurl's C frames: keep it, abort the transfer.
    target->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// Keeps the headers of the last response only (redirects start over).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  add_header_line(*static_cast<Headers*>(user), std::string_view(data, size * count));
  return size * count;
}

// Gives the exchange up once its cancellation flag is set; libcurl asks at
// least once a second, and at every piece received or sent.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  // A nonzero result makes easy_perform return CURLE_ABORTED_BY_CALLBACK, which perform_exchange
  // reports as a cancellation.
  return cancel && cancel->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { libcurl().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { libcurl().slist_free_all(l); }
};

}  // namespace

Response perform_exchange(const Request& request) {
  const CurlApi& api = libcurl();
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init());
  if (!curl) throw HttpError("initialisation de libcurl impossible");
  CURL* c = curl.get();

  Response response;
  char error_text[CURL_ERROR_SIZE] = {0};
  const std::string user_agent =
      request.user_agent.empty() ? std::string("TarnwickAI/") + VERSION : request.user_agent;

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    // To libcurl, "Name:" with nothing after it means removing that header; "Name;" is its form
    // for sending one with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = api.slist_append(header_list.get(), line.c_str());
    if (next == nullptr) throw HttpError("memoire insuffisante");
    // On failure slist_append leaves the old list alone, so ownership is given up only after
    // success. Calling reset without release would free the nodes that next still contains.
    header_list.release();
    header_list.reset(next);
  }

  api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which is unsuited to a program with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  api.easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  api.easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  // Declared outside the branch because its failure is checked after the transfer in both cases;
  // it stays null when no sink is used.
  StreamTarget stream{c, &request.on_body, nullptr};
  if (request.on_body) {
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body_stream);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &stream);
  } else {
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  }
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  // Whatever libcurl can decode; a streamed body is asked for as stored, so
  // that its pieces add up to the announced length.
  if (!request.on_body) api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (request.follow_redirects) {
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  }

  if (request.cancel) {
    // Progress callbacks are off by default, so without this line on_progress would not be called.
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));
  }

  const auto& t = request.timeouts;
  // A zero leaves the option unset, so libcurl's own default connection limit applies.
  if (t.connect.count() > 0) api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect.count()));
  if (t.total.count() > 0) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(t.total.count()));
  if (t.stall.count() > 0) {
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2. Rounding down would turn 500 ms
    // into 0, which switches the limit off.
    const long seconds = static_cast<long>((t.stall.count() + 999) / 1000);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  }

  if (request.method == "GET") {
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    api.easy_setopt(c, CURLOPT_POST, 1L);
    api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    // libcurl does not copy the body, and the explicit size lets it contain null bytes.
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "HEAD") {
    api.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // This changes only the verb; it is POSTFIELDS that makes libcurl send a body, so that is set
    // only when there is one.
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }

  CURLcode rc = api.easy_perform(c);
  // Comes before the tests on rc: a throwing sink also makes easy_perform fail, and the caller
  // must get the original exception, not an HttpError about a write error.
  if (stream.failure) std::rethrow_exception(stream.failure);
  if (rc == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->load())
    throw HttpError("requete " + request.method + " " + request.url + " annulee");
  if (rc != CURLE_OK) {
    // The buffer was zeroed at the start and is not filled for every error, hence the generic text
    // as a fallback.
    std::string text = error_text[0] ? error_text : api.easy_strerror(rc);
    throw HttpError("requete " + request.method + " " + request.url + " impossible : " + text);
  }
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace tarnwick::http

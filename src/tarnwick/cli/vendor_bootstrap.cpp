#include "tarnwick/cli/vendor_bootstrap.hpp"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tarnwick/common/http_client.hpp"
#include "tarnwick/common/sha256.hpp"
#include "tarnwick/common/staged_file.hpp"

namespace fs = std::filesystem;

namespace tarnwick::cli {
namespace {

constexpr std::size_t CHUNK = 65536;
constexpr std::chrono::seconds FETCH_TIMEOUT{30};

std::string download_failure(const std::string& url, const std::string& reason) {
  return "Impossible de telecharger " + url + ": " + reason +
         ". Verifiez votre connexion ou telechargez manuellement (cf. ui/vendor/README.md).";
}

// The HTTP client's text names the request first; keep only the reason.
std::string transport_reason(const std::string& what) {
  const std::string marker = " impossible : ";
  auto at = what.find(marker);
  return at == std::string::npos ? what : what.substr(at + marker.size());
}

// Python-style round(): halves go to the even neighbour.
long long round_half_even(double v) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(saved);
  return static_cast<long long>(r);
}

bool large_enough(const fs::path& file, std::uintmax_t min_size) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const auto size = fs::file_size(file, ec);
  return !ec && size >= min_size;
}

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

std::string base64(const std::string& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                   std::uint32_t(std::uint8_t(bytes[i + 2]));
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += digits[(n >> 6) & 63];
    out += digits[n & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

fs::path write_inline_wasm(const fs::path& vendor) {
  const fs::path wasm = vendor / "sql-wasm.wasm";
  const fs::path script = vendor / std::string(INLINE_WASM_NAME);
  std::error_code ec;
  if (!fs::is_regular_file(wasm, ec)) return {};
  // The first line names the digest of the wasm it was made from.
  std::string stamp;
  try {
    stamp = "// Generated from sql-wasm.wasm (SHA-256 " + sha256_hex_file(wasm) + ")";
  } catch (const std::exception&) {
    return {};
  }
  {
    std::ifstream current(script);
    std::string first;
    if (current && std::getline(current, first) && first == stamp) return script;
  }

  std::ifstream in(wasm, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return {};
  try {
    StagedFile staged(script);
    {
      std::ofstream out(staged.path(), std::ios::binary | std::ios::trunc);
      if (!out) return {};
      out << stamp << "\n// Lets a page opened from file:// start sql.js without fetching the wasm.\n"
          << "window.TARNWICK_SQL_WASM = \"" << base64(bytes) << "\";\n";
      if (!out) return {};
    }
    staged.commit();
  } catch (const std::exception&) {
    return {};
  }
  return script;
}

std::string cdn_base_url() {
  const char* v = std::getenv("TARNWICK_CDN_URL");
  std::string base = (v != nullptr && *v != '\0') ? std::string(v) : std::string(DEFAULT_CDN_URL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool _check_vendor_ok(const fs::path& vendor) {
  for (const auto& f : VENDOR_FILES)
    if (!large_enough(vendor / std::string(f.name), f.min_size)) return false;
  return true;
}

std::string _progress_text(std::uint64_t received, std::uint64_t expected) {
  const auto kb = [](std::uint64_t n) { return std::to_string(round_half_even(static_cast<double>(n) / 1024.0)); };
  const long long pct = round_half_even(100.0 * static_cast<double>(received) / static_cast<double>(expected));
  return "    " + kb(received) + " ko / " + kb(expected) + " ko  (" + std::to_string(pct) + "%)";
}

void _download_one(const std::string& url, const fs::path& dst, std::string_view expected_sha256, Console& console) {
  console.out("  > " + url);
  StagedFile staged(dst);
  const fs::path& part = staged.path();

  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("ecriture impossible : " + part.string());

  std::string pending;
  std::uint64_t received = 0;
  std::uint64_t expected = 0;
  long status = 0;
  bool body_started = false;

  const auto write_piece = [&](std::size_t n) {
    out.write(pending.data(), static_cast<std::streamsize>(n));
    if (!out) throw std::runtime_error("ecriture impossible : " + part.string());
    pending.erase(0, n);
    received += n;
    if (expected > 0) console.progress(_progress_text(received, expected));
  };

  http::Request request;
  request.url = url;
  request.timeouts.connect = FETCH_TIMEOUT;
  request.timeouts.stall = FETCH_TIMEOUT;
  request.on_body = [&](const http::BodyChunk& chunk) {
    status = chunk.status;
    if (status < 200 || status >= 300) return;  // an error page is not kept
    body_started = true;
    expected = chunk.expected_length;
    pending.append(chunk.data);
    while (pending.size() >= CHUNK) write_piece(CHUNK);
  };

  http::Response response;
  try {
    response = http::perform(request);
  } catch (const http::HttpError& e) {
    out.close();
    if (!body_started) {
      remove_quietly(part);
      throw BootstrapError(download_failure(url, transport_reason(e.what())));
    }
    throw;
  }
  if (response.status < 200 || response.status >= 300) {
    out.close();
    remove_quietly(part);
    throw BootstrapError(download_failure(url, "erreur HTTP " + std::to_string(response.status)));
  }
  if (!pending.empty()) write_piece(pending.size());
  out.close();
  if (!out) throw std::runtime_error("ecriture impossible : " + part.string());
  console.out("");

  const std::string digest = sha256_hex_file(part);
  if (digest != expected_sha256) {
    remove_quietly(part);
    throw BootstrapError("Fichier refuse : " + url +
                         " ne correspond pas a la version attendue (empreinte SHA-256 " + digest +
                         ", attendue " + std::string(expected_sha256) +
                         "). Verifiez TARNWICK_CDN_URL ou telechargez manuellement (cf. ui/vendor/README.md).");
  }
  staged.commit();
}

fs::path bootstrap_vendor(const fs::path& ui_dir, Console& console, bool force) {
  return bootstrap_vendor(ui_dir, console, force, cdn_base_url());
}

fs::path bootstrap_vendor(const fs::path& ui_dir, Console& console, bool force, const std::string& cdn_base) {
  const fs::path vendor = ui_dir / "vendor";
  fs::create_directories(vendor);
  if (!force && _check_vendor_ok(vendor)) {
    write_inline_wasm(vendor);
    return vendor;
  }

  console.out("[bootstrap] telechargement des dependances offline");
  console.out("  sql.js 1.10.3, cytoscape 3.28.1");
  for (const auto& f : VENDOR_FILES) {
    const fs::path dst = vendor / std::string(f.name);
    if (!force) {
      if (large_enough(dst, f.min_size)) continue;
      remove_quietly(dst);
    }
    _download_one(cdn_base + std::string(f.cdn_path), dst, f.sha256, console);
  }
  write_inline_wasm(vendor);
  console.out("[bootstrap] OK");
  return vendor;
}

}  // namespace tarnwick::cli

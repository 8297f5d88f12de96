#pragma once
// The viewer page's front-end libraries (sql.js and Cytoscape) in ui/vendor/:
// fetched once from a CDN (the setting TARNWICK_CDN_URL, a base address under
// which /ajax/libs/... is served) and kept, so that the page works offline.
// Every fetched file must match its known SHA-256 digest before it replaces
// anything on disk.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarnwick/common/console.hpp"

namespace tarnwick::cli {

struct VendorFile {
  std::string_view name;       // file name in ui/vendor/
  std::string_view cdn_path;   // path under the CDN's base address
  std::uintmax_t min_size;     // a smaller file counts as damaged
  std::string_view sha256;     // digest of the published file (lower-case hex)
};

// In fetch order.
inline constexpr std::array<VendorFile, 3> VENDOR_FILES = {{
    {"sql-wasm.js", "/ajax/libs/sql.js/1.10.3/sql-wasm.js", 20000,
     "558a72c3ab3415d0e6d243cfd23f9d61543600d59054b4b7b8da3cd65f6b9fd4"},
    {"sql-wasm.wasm", "/ajax/libs/sql.js/1.10.3/sql-wasm.wasm", 400000,
     "d7e61b828523001f26ce0b3f88dabcf6c12e5e6edf80eb4f08b26ac7b946ff88"},
    {"cytoscape.min.js", "/ajax/libs/cytoscape/3.28.1/cytoscape.min.js", 300000,
     "92d752b48ea949720675865197fd2a0001c95bc5888545e990af60321712d4c6"},
}};

inline constexpr std::string_view DEFAULT_CDN_URL = "https://cdnjs.cloudflare.com";

// A file could not be fetched (host unreachable, error status) or was refused
// (digest mismatch). Its text is the message shown to the user.
class BootstrapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// TARNWICK_CDN_URL when set and not empty, else DEFAULT_CDN_URL; without a
// trailing "/".
std::string cdn_base_url();

// sql-wasm.wasm as a script (base64 in `window.TARNWICK_SQL_WASM`), for the
// viewer opened from file://, where the browser refuses to fetch the wasm.
// Rewritten when the wasm's digest changes; returns its path, or empty when it
// could not be written (the served viewer does not need it).
inline constexpr std::string_view INLINE_WASM_NAME = "sql-wasm-inline.js";
std::filesystem::path write_inline_wasm(const std::filesystem::path& vendor);

// True when each of the three files exists in `vendor` and reaches its minimum size.
bool _check_vendor_ok(const std::filesystem::path& vendor);

// Makes sure ui_dir/vendor holds the three files; returns that folder. Prints
// nothing when they are all present (unless `force`, which fetches them all
// again). Throws BootstrapError when a file cannot be fetched or is refused;
// files already on disk are then left as they were.
std::filesystem::path bootstrap_vendor(const std::filesystem::path& ui_dir, Console& console, bool force = false);
std::filesystem::path bootstrap_vendor(const std::filesystem::path& ui_dir, Console& console, bool force,
                                       const std::string& cdn_base);

// Fetches `url` into `dst` through a StagedFile beside it (30-second time-outs), with
// an in-place progress line when the length is known, and moves it onto `dst`
// only when its SHA-256 digest is `expected_sha256`. Throws BootstrapError
// when the host cannot be reached, answers an error status, or the digest
// differs; a failure after the body started (a stalled transfer, a write
// error) reaches the caller as it is.
void _download_one(const std::string& url, const std::filesystem::path& dst, std::string_view expected_sha256,
                   Console& console);

// "    <kb> ko / <kb> ko  (<pct>%)" with halves rounded to even.
std::string _progress_text(std::uint64_t received, std::uint64_t expected);

}  // namespace tarnwick::cli

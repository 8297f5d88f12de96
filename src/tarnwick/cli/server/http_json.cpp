#include "tarnwick/cli/server/http_json.hpp"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tarnwick/common/markup.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::cli::server {

namespace fs = std::filesystem;

void reply_json(httplib::Response& res, const Json& value, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json_text_escaped(value), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  reply_json(res, body, status);
}

void reply_html_error(httplib::Response& res, int status, std::string_view message) {
  const std::string code = std::to_string(status);
  const std::string text = escape_markup(message);
  res.status = status;
  res.set_content("<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Erreur " + code +
                      "</title></head>\n<body><h1>Erreur " + code + "</h1><p>" + text + "</p></body></html>\n",
                  "text/html; charset=utf-8");
}

Json read_body(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return Json::object();
  auto length = parse_int(req.get_header_value("Content-Length"));
  if (!length || *length <= 0) return Json::object();
  std::string_view bytes = req.body;
  if (static_cast<std::uint64_t>(*length) < bytes.size()) bytes = bytes.substr(0, static_cast<size_t>(*length));
  if (!is_valid_utf8(bytes)) return Json::object();
  try {
    Json value = parse_json(bytes);
    if (value.is_object()) return value;
  } catch (...) {
  }
  return Json::object();
}

std::vector<std::string> path_segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> out;
  if (path.empty()) {
    out.emplace_back();
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::optional<std::string> query_value(const httplib::Request& req, const std::string& key) {
  auto it = req.params.find(key);  // a multimap keeps repeated keys in arrival order
  if (it == req.params.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string content_type_for(const fs::path& file) {
  const std::string ext = ascii_lower(file.extension().string());
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".txt" || ext == ".md") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

void serve_static(const fs::path& ui_dir, const std::string& path, httplib::Response& res) {
  fs::path relative;
  for (const std::string& seg : path_segments(path)) {
    // ".." never climbs out of the folder; an empty or "." segment adds nothing.
    if (seg == "..") return reply_html_error(res, 404, "File not found");
    if (seg.empty() || seg == ".") continue;
    if (seg.find('\0') != std::string::npos || seg.find('\\') != std::string::npos)
      return reply_html_error(res, 404, "File not found");
    relative /= seg;
  }
  if (relative.empty()) return reply_html_error(res, 404, "File not found");
  const fs::path file = ui_dir / relative;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return reply_html_error(res, 404, "File not found");
  std::ifstream in(file, std::ios::binary);
  if (!in) return reply_html_error(res, 404, "File not found");
  std::ostringstream data;
  data << in.rdbuf();
  res.status = 200;
  res.set_content(data.str(), content_type_for(file));
}

}  // namespace tarnwick::cli::server

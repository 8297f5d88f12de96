#pragma once
// HTTP and JSON conventions shared by the two local servers (the wizard and
// the viewer): JSON replies with non-ASCII escaped, error replies, the HTML
// error page, request bodies read as JSON maps, routing helpers, and static
// files served from the `ui/` folder and never from outside it.
//
//   reply_json(res, Json{{"ok", true}});
//   reply_error(res, 400, "No project loaded");      // {"error": "..."}
//   Json body = read_body(req);                       // {} when absent or bad
//   auto seg = path_segments("/api/processes/3/");    // {"api","processes","3"}
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/common/json_text.hpp"

namespace tarnwick::cli::server {

// The value as escaped JSON text, "application/json; charset=utf-8",
// "Cache-Control: no-store"; httplib adds Content-Length.
void reply_json(httplib::Response& res, const Json& value, int status = 200);

// reply_json of {"error": message}.
void reply_error(httplib::Response& res, int status, std::string_view message);

// The server's HTML error page (status and message, HTML-escaped).
void reply_html_error(httplib::Response& res, int status, std::string_view message);

// The request body as a JSON map: Content-Length absent or <= 0, bytes that
// are not UTF-8, text that is not JSON, or JSON that is not an object all
// give an empty map.
Json read_body(const httplib::Request& req);

// The path trimmed of leading and trailing "/" and split at "/".
std::vector<std::string> path_segments(std::string_view path);

// The first value of a query key (already URL-decoded), or none.
std::optional<std::string> query_value(const httplib::Request& req, const std::string& key);

// A whole integer written in decimal with an optional sign and surrounding
// blanks ("12", " -3 "); none otherwise (also on overflow).
std::optional<std::int64_t> parse_int(std::string_view text);

// Content type chosen by extension ("application/wasm" for ".wasm").
std::string content_type_for(const std::filesystem::path& file);

// Serves the GET path as a file under `ui_dir`: a path with a ".." segment,
// a folder, or a missing file gives the 404 HTML page. Never reads outside
// `ui_dir`.
void serve_static(const std::filesystem::path& ui_dir, const std::string& path, httplib::Response& res);

}  // namespace tarnwick::cli::server

#pragma once
// What parse_json throws for text that is not JSON: what() reads
// "JSON invalide : {parser message}"; callers that say it in their own words
// take parser_message().
#include <stdexcept>
#include <string>

namespace tarnwick {

class JsonSyntaxError : public std::runtime_error {
 public:
  explicit JsonSyntaxError(std::string parser_message)
      : std::runtime_error("JSON invalide : " + parser_message), parser_message_(std::move(parser_message)) {}
  const std::string& parser_message() const { return parser_message_; }

 private:
  std::string parser_message_;
};

}  // namespace tarnwick

#include "tarnwick/cli/registry.hpp"

#include <map>

namespace tarnwick::cli {
namespace {
std::map<std::string, Handler>& table() {
  static std::map<std::string, Handler> t;
  return t;
}
}  // namespace

Registration::Registration(const std::string& word, Handler handler) { table()[word] = std::move(handler); }

const Handler* find_handler(const std::string& word) {
  auto it = table().find(word);
  return it == table().end() ? nullptr : &it->second;
}

}  // namespace tarnwick::cli

/*
 * Walks a URI list line by line and turns the first usable file URI into a path. FirstDroppedFile
 * cuts off one line at a time and passes it to LocalFilePath, which checks scheme and host, then
 * leaves the escapes to PercentDecode. An empty result from either only skips that line; the
 * search goes on.
 */
#include "app/dropped_uri.h"

#include <cctype>

namespace kelmira {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative values, which bytes above 127 can be as
    // plain char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must be there: in "a%4", i is 1 and 1 + 2 reaches the size 3, so the text is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    // A NUL would end the path early and a '/' would split a name: either names another file.
    if (byte == '\0' || byte == '/') return std::nullopt;
    decoded.push_back(byte);
    i += 2;
  }
  return decoded;
}

std::optional<std::string> LocalFilePath(std::string_view uri, std::string_view host_name) {
  constexpr std::string_view Scheme = "file:";
  if (uri.size() < Scheme.size() || !EqualsIgnoringCase(uri.substr(0, Scheme.size()), Scheme)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(Scheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The slash ending the host is also the path's root, so it stays: "//localhost/a" gives host
    // "localhost" and path "/a".
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !EqualsIgnoringCase(host, "localhost") &&
        !(host_name.size() > 0 && EqualsIgnoringCase(host, host_name))) {
      return std::nullopt;
    }
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;
  return PercentDecode(rest);
}

}  // namespace

std::optional<std::string> FirstDroppedFile(std::string_view uri_list,
                                            std::string_view host_name) {
  while (!uri_list.empty()) {
    const size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // An unterminated last line takes all that is left; npos + 1 would wrap to 0, remove nothing
    // and loop forever.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = LocalFilePath(line, host_name)) return path;
  }
  return std::nullopt;
}

}  // namespace kelmira

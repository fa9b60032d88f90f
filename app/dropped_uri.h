// The path of a dropped file, from the text/uri-list that file managers send with a drop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmira {

// Returns the path named by the first URI of `uri_list` that names a local file (scheme
// "file", no host or "localhost" or `host_name`), percent-decoded and of any length; none
// when no URI does. URIs whose escapes are malformed or decode to a NUL or a '/' name no
// file and are passed over. Lines end in CR LF or LF; lines starting with '#' are comments.
// Any thread; never blocks.
std::optional<std::string> FirstDroppedFile(std::string_view uri_list,
                                            std::string_view host_name);

}  // namespace kelmira

// File names as the operating system gives them: bytes, which need not be
// UTF-8. A report names a file by its UTF-8 form for people, each byte that is
// not UTF-8 shown as \xNN, and, when that form is not the name itself, by its
// exact bytes beside it, every byte outside printable ASCII and every % as %XX
// (the same rule as the Python package's manifest).
#ifndef JW_HOST_NAMES_H
#define JW_HOST_NAMES_H

#include <optional>
#include <string>
#include <string_view>

namespace jwhost {

// The name as UTF-8 text for people: each byte that is not part of valid UTF-8 as \xNN.
std::string utf8Name(std::string_view name);
// The name's bytes %XX-escaped when utf8Name is not the name itself; none otherwise.
std::optional<std::string> exactName(std::string_view name);

}  // namespace jwhost

#endif

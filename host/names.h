// File names as the operating system gives them: bytes, which need not be
// UTF-8. A report names a file by its UTF-8 form for people, each byte that is
// not UTF-8 shown as \xNN, and, when that form is not the name itself, by its
// exact bytes beside it, every byte outside printable ASCII and every % as %XX
// (the same rule as the Python package's manifest). Shown on a terminal or in a
// spreadsheet's cell, text with a name in it has its control characters escaped.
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
// The bytes %XX-escaped: each one outside printable ASCII, and every %.
std::string percentBytes(std::string_view bytes);
// s on one line, as utf8Name shows it but with its control characters escaped (\n, \t,
// \x1B, and as \uHHHH the C1 controls and the marks that turn a line round), so that no
// byte of it acts on a terminal or breaks a line.
std::string oneLine(std::string_view s);

}  // namespace jwhost

#endif

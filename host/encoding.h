// DOS code pages: the 256 byte values of one encoding as Unicode, built once
// through iconv (or from tables iconv made, in the WebAssembly build) and then
// looked up per character.
#ifndef JW_HOST_ENCODING_H
#define JW_HOST_ENCODING_H

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jwhost {

// An encoding iconv does not know.
struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One byte value of the code page.
struct CodeChar {
    char utf8[8];        // its UTF-8 form (not NUL-terminated)
    uint8_t utf8Len;     // bytes of utf8 in use, 1 to 8
    uint8_t cpCount;     // code points in cp, 1 or 2
    uint32_t cp[2];      // its code points; U+FFFD when the byte has no character

    std::string_view text() const { return {utf8, utf8Len}; }
};

class CodePage {
public:
    // Builds the table for name (for example "CP437", "CP850", "LATIN1"); throws EncodingError
    // when iconv does not know it or it is no single-byte code page (UTF-8, UTF-16, ...).
    explicit CodePage(const std::string &name);

    const CodeChar &operator[](uint8_t byte) const { return table_[byte]; }
    // The same table for a terminal: DEL as U+2421 (its control picture) and the C1 controls
    // (U+0080 to U+009F, the 8-bit CSI among them) as U+FFFD, so that no byte of a document
    // moves the cursor or changes the terminal. Files get the characters as they are.
    CodePage forTerminal() const;
    const std::string &name() const { return name_; }

    // The code pages a build without iconv knows from its tables, "CP437, CP737, ..."
    // (each by its first name, not its aliases); empty in a build with iconv.
    static std::string tableNames();
    // Appends the UTF-8 form of code point cp to out (invalid values as U+FFFD).
    static void appendUtf8(uint32_t cp, std::string &out);
    // s with every byte that is not part of valid UTF-8 as U+FFFD (file names).
    static std::string validUtf8(std::string_view s);
    // Bytes of the valid UTF-8 character that starts s, or 0 when none does.
    static size_t utf8CharLength(std::string_view s);
    // Writes the UTF-8 form of cp into out (4 bytes at most); its length.
    static int utf8(uint32_t cp, char *out);

private:
    std::string name_;                  // the encoding as given
    std::array<CodeChar, 256> table_;   // by byte value
};

}  // namespace jwhost

#endif

// The code page of a description's text: run texts and font names are written
// in Unicode (UTF-8 in the JSON) and stored as bytes of the document's code
// page. Internal to the writer.
#ifndef JW_WRITER_CODEPAGE_H
#define JW_WRITER_CODEPAGE_H

#include <iconv.h>

#include <array>
#include <string>

namespace jwwriter {

inline constexpr const char *kDefaultEncoding = "CP437";  // DOS documents' usual code page
inline constexpr const char *kRawEncoding = "bytes";      // one U+0000..U+00FF character per byte

class CodePage {
public:
    // Opens the single-byte code page iconv knows by this name, or the raw form
    // "bytes"; throws Error naming `field` for a name that is neither.
    CodePage(const std::string &name, const std::string &field);
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;
    ~CodePage();

    // The document bytes of UTF-8 text; throws Error naming `field` and the
    // first character the code page cannot hold.
    std::string bytesOf(const std::string &utf8, const std::string &field);
    // The UTF-8 text of document bytes; throws Error naming `field` and the
    // first byte that has no character of its own in the code page.
    std::string textOf(const std::string &bytes, const std::string &field) const;

    const std::string &name() const { return name_; }

private:
    static inline const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);  // iconv_open's failure value

    struct Char {
        std::string utf8;   // the byte's character in UTF-8
        bool valid = false; // false: the code page gives the byte no character that maps back to it
    };

    // True when the bytes, read through the table, give exactly the text.
    bool readsBackAs(const std::string &bytes, const std::string &text) const;

    std::string name_;              // the encoding as the description names it
    bool raw_ = false;              // "bytes": no iconv
    iconv_t encoder_ = kNoIconv;    // UTF-8 -> code page
    std::array<Char, 256> chars_;   // byte -> character, built through iconv
};

}  // namespace jwwriter

#endif

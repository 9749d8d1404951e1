// Writing the XML of the office parts: libxml2's text writer over a byte sink
// (memory, or the deflated main part), with a byte limit; and the text of each
// byte of a code page as that writer escapes it.
#ifndef JW_HOST_SINKS_XMLWRITER_H
#define JW_HOST_SINKS_XMLWRITER_H

#include <concepts>
#include <cstdint>
#include <string>

#include <libxml/xmlwriter.h>

#include "chartable.h"
#include "out.h"
#include "sinks/sinks.h"

namespace jwhost::office {

// Each byte's text after xmlCodePoint, in UTF-8; with escaped, as libxml2 escapes it for
// element content (xmlEncodeSpecialChars, as its writer's WriteString does). Every form fits.
CharTable xmlTexts(const CodePage &cp, bool escaped);

// Where an XML writer's bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool put(const char *bytes, size_t n) = 0;  // false on failure
};

// Bytes collected in memory.
class StringSink : public ByteSink {
public:
    bool put(const char *bytes, size_t n) override {
        s.append(bytes, n);
        return true;
    }
    std::string s;
};

// An XML writer over a byte sink, counting the bytes written against a limit.
class XmlFile {
public:
    // Writes to sink. Past the limit of limitOut (when given) writing stops, over()
    // holds and limitOut is marked too large, which ends the reading.
    explicit XmlFile(ByteSink &sink, Out *limitOut = nullptr);
    ~XmlFile();
    XmlFile(const XmlFile &) = delete;
    XmlFile &operator=(const XmlFile &) = delete;

    void declaration();                                  // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
    void start(const char *name);                        // an element
    void attr(const char *name, const char *value);      // an attribute of the element begun last
    void attr(const char *name, const std::string &value) { attr(name, value.c_str()); }
    template <std::integral T>
    void attr(const char *name, T value) { attr(name, std::to_string(value)); }
    void text(const std::string &utf8);                  // escaped text
    void raw(const char *bytes, size_t n);               // well-formed XML written as it is
    void end();                                          // ends the innermost element
    void element(const char *name) { start(name); end(); }
    void closeTag() { raw("", 0); }                      // ends the start tag begun last: content follows
    // raw() straight to the sink, past the writer's buffer (for long pieces).
    void rawDirect(const char *bytes, size_t n);
    bool flush();                                        // hands everything written to the sink
    bool finish();                                       // ends every element and flushes; false on failure
    bool over() const { return over_; }
    bool failed() const { return failed_; }

private:
    static int write(void *ctx, const char *buf, int len);
    xmlTextWriterPtr w_ = nullptr;
    ByteSink &sink_;
    Out *limitOut_;
    uint64_t max_, written_ = 0;
    bool over_ = false, failed_ = false;
};

// What fill(XmlFile &) writes, as a piece of XML in memory (no declaration).
template <typename Fill>
std::string xmlFragment(Fill fill) {
    StringSink s;
    {
        XmlFile x(s);
        fill(x);
        x.flush();
    }
    return std::move(s.s);
}

}  // namespace jwhost::office

#endif

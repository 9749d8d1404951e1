// Sampling a document's text through the filter's output calls.
#include "sample.h"

#include <map>
#include <memory>
#include <mutex>

#include "sink.h"

namespace jwhost {

namespace {

// Keeps the character bytes until the sample is full, then stops at the next break.
class SampleSink : public Sink {
public:
    SampleSink(Out &out, std::string &text, size_t limit) : Sink(out), text_(text), limit_(limit) {}

    void sectionBegin(uint16_t) override {}
    void fontTableBegin() override {}
    void fontEntry(uint16_t, uint16_t, const char *) override {}
    void fontTableEnd() override {}
    void margins(int16_t, int16_t) override {}
    void charHeight(int16_t) override {}
    void charFont(uint16_t) override {}
    void charAttr(uint16_t, uint16_t) override {}
    void paraIndents(int16_t, int16_t, int16_t) override {}
    void paraAlign(uint16_t) override {}
    void paraSpacing(uint16_t, int32_t, int32_t, int32_t) override {}
    void tabsBegin() override {}
    void tab(const SoTabStop &) override {}
    void tabsEnd() override {}
    void character(uint16_t ch) override {
        if (text_.size() < limit_) text_ += static_cast<char>(ch & 0xFF);
    }
    void special(uint16_t, uint16_t) override {
        if (text_.size() < limit_) text_ += ' ';
    }
    int32_t breakCall(uint16_t type, uint16_t) override {
        if (type == SO_BREAK_END || text_.size() >= limit_) {
            ended_ = true;
            return SO_STOP;
        }
        text_ += ' ';
        return SO_CONTINUE;
    }

private:
    std::string &text_;
    size_t limit_;
};

constexpr int kMaxReadCalls = 1000;

}  // namespace

bool isAutoEncoding(const std::string &name) {
    if (name.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if ((name[i] | 0x20) != kAutoEncoding[i]) return false;
    return true;
}

namespace {

// The sample, read with the module's salvage on or off; *failed: the filter met damage.
std::string sample(const Module &module, HostFile &file, size_t limit, bool salvage, bool *failed) {
    std::string text;
    const Routines &r = module.rtns();
    Proc *proc = r.allocProc();
    if (!proc) return text;
    if (salvage) module.setSalvage()(VW_SALVAGE_ON, proc);
    CharFile *cf = nullptr;
    r.localUp(file.handle(), &cf, proc);
    if (cf) {
        std::string none;
        Out out(&none);
        SampleSink sink(out, text, limit);
        registerSink(r.setSoRtn, r.setUser, sink, proc);
        if (r.streamOpen(cf, JW_FILEID_JUSTWRITE1, nullptr, nullptr, proc) == 0 && r.streamSection(cf, proc) == 0)
            for (int calls = 0; !sink.ended() && calls < kMaxReadCalls; ++calls) r.streamRead(cf, proc);
        VwReason reason{};
        *failed = r.getInfo(&reason, VW_INFO_REASON, proc) == 1 && reason.code != VW_REASON_NONE;
        r.streamClose(cf, proc);
        BlockFile back = nullptr;
        r.localDown(cf, &back, proc);
    }
    r.freeProc(proc);
    return text;
}

}  // namespace

std::string sampleDocumentText(const Module &module, HostFile &file, size_t limit) {
    bool failed = false;
    std::string text = sample(module, file, limit, false, &failed);
    // A damaged document's text (cut short, a block lost) is sampled as salvage finds it,
    // which sends no character that is not in the document: its own code page, not CP437
    // for want of text, is what --salvage and a document read in part are written in.
    if (failed && module.setSalvage()) {
        file.pos = 0;
        std::string found = sample(module, file, limit, true, &failed);
        if (found.size() > text.size()) text = std::move(found);
    }
    return text;
}

CodePageGuess inferDocumentCodePage(const Module &module, HostFile &file) {
    std::string text = sampleDocumentText(module, file);
    file.pos = 0;
    return guessCodePage(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

const CodePage &sharedCodePage(const std::string &name) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<CodePage>> pages;
    std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<CodePage> &page = pages[name];
    if (!page) {
        try {
            page = std::make_unique<CodePage>(name);
        } catch (...) {
            pages.erase(name);
            throw;
        }
    }
    return *page;
}

}  // namespace jwhost

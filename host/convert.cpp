// One document through the filter: the calls of a host, in their order.
#include "convert.h"

namespace jwhost {

namespace {

constexpr int kMaxReadCalls = 1000;  // the sink stops only at the end, so one call normally suffices

}  // namespace

ConvertResult convertDocument(const Module &module, HostFile &file, Sink &sink) {
    const Routines &r = module.rtns();
    Proc *proc = r.allocProc();
    if (!proc) return {Status::Failed, "out of memory"};
    CharFile *cf = nullptr;
    r.localUp(file.handle(), &cf, proc);
    if (!cf) {
        r.freeProc(proc);
        return {Status::Failed, "out of memory"};
    }
    registerSink(r.setSoRtn, r.setUser, sink, proc);

    Out &out = sink.out();
    out.hold();
    ConvertResult result;
    if (r.streamOpen(cf, JW_FILEID_JUSTWRITE1, nullptr, nullptr, proc) != 0 || r.streamSection(cf, proc) != 0) {
        result = {Status::NotReadable, kNotReadable};
    } else {
        out.release();
        int calls = 0;
        while (!sink.ended() && !out.failed() && calls < kMaxReadCalls) {
            r.streamRead(cf, proc);
            ++calls;
        }
        if (out.overLimit())
            result = {Status::TooLarge, "the output grows past " + std::to_string(out.limitBytes()) + " bytes"};
        else if (out.failed())
            result = {Status::WriteFailed, "cannot write the output"};
        else if (!sink.ended())
            result = {Status::Failed, "the filter stopped before the end of the document"};
    }
    r.streamClose(cf, proc);
    BlockFile back = nullptr;
    r.localDown(cf, &back, proc);
    r.freeProc(proc);

    if (result.status != Status::Converted) {
        out.discard();
        return result;
    }
    sink.finish();
    bool flushed = out.flush();
    if (out.overLimit()) return {Status::TooLarge, "the output grows past " + std::to_string(out.limitBytes()) + " bytes"};
    if (!flushed) return {Status::WriteFailed, "cannot write the output"};
    return result;
}

}  // namespace jwhost

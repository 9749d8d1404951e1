// One document through the filter: the calls of a host, in their order.
#include "convert.h"

#include <cstdio>

namespace jwhost {

std::string reasonText(const VwReason &reason) {
    if (reason.code == VW_REASON_NONE) return "";
    std::string text = VwReasonText(reason.code);
    // Decimal, as file sizes and the offsets of dd, cmp and head -c are.
    if (reason.offset >= 0) text += " at offset " + std::to_string(reason.offset);
    return text;
}

VwReason filterReason(const Routines &r, Proc *proc) {
    VwReason reason{};
    if (r.getInfo(&reason, VW_INFO_REASON, proc) != 1) reason = VwReason{};
    return reason;
}

std::string filterReasonText(const Routines &r, Proc *proc) { return reasonText(filterReason(r, proc)); }

namespace {

constexpr int kMaxReadCalls = 1000;  // the sink stops only at the end, so one call normally suffices

}  // namespace

std::string refusalText(const VwReason &reason, uint64_t fileSize) {
    if (fileSize == 0) return "is empty";
    if (reason.code == VW_REASON_NONE) return kNotReadable;
    // A file of another kind is said to be one; the reason already says so.
    if (reason.code == VW_REASON_NOT_A_DOCUMENT || reason.code == VW_REASON_BAD_VERSION) return reasonText(reason);
    return "not readable: " + reasonText(reason);
}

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
        VwReason why = filterReason(r, proc);
        result = {Status::NotReadable, refusalText(why, file.size), why};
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
        else if (VwReason why = filterReason(r, proc); why.code != VW_REASON_NONE) {
            result = {Status::ReadInPart, "read in part: " + reasonText(why), why};
            sink.readInPart(reasonText(why));
        }
    }
    r.streamClose(cf, proc);
    BlockFile back = nullptr;
    r.localDown(cf, &back, proc);
    r.freeProc(proc);

    if (result.status != Status::Converted && result.status != Status::ReadInPart) {
        out.discard();
        return result;
    }
    sink.finish();
    if (!sink.failure().empty()) {
        out.discard();
        return {Status::Failed, sink.failure()};  // a program the format runs, or its temporary files
    }
    bool flushed = out.flush();
    if (out.overLimit()) return {Status::TooLarge, "the output grows past " + std::to_string(out.limitBytes()) + " bytes"};
    if (!flushed) return {Status::WriteFailed, "cannot write the output"};
    return result;
}

}  // namespace jwhost

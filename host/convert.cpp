// One document through the filter: the calls of a host, in their order.
#include "convert.h"

#include <cstdio>

namespace jwhost {

// An empty string means the filter reported no reason, and a negative offset means the reason has
// no position, so none is added.
std::string reasonText(const VwReason &reason) {
    if (reason.code == VW_REASON_NONE) return "";
    std::string text = VwReasonText(reason.code);
    // Decimal, as file sizes and the offsets of dd, cmp and head -c are.
    if (reason.offset >= 0) text += " at offset " + std::to_string(reason.offset);
    return text;
}

// A query that does not return 1 may leave the struct in any state, so it is reset and reads as no
// reason.
VwReason filterReason(const Routines &r, Proc *proc) {
    VwReason reason{};
    if (r.getInfo(&reason, VW_INFO_REASON, proc) != 1) reason = VwReason{};
    return reason;
}

std::string filterReasonText(const Routines &r, Proc *proc) { return reasonText(filterReason(r, proc)); }

// With textFound 3, textBlocks 5 and marks 1 this gives "salvaged: 3 of 5 text blocks found, text
// missing in 1 place".
std::string salvageText(const VwSalvage &s) {
    std::string text = "salvaged: " + std::to_string(s.textFound) + " of " + std::to_string(s.textBlocks) +
                       " text block" + (s.textBlocks == 1 ? "" : "s") + " found";
    if (s.marks)
        text += ", text missing in " + std::to_string(s.marks) + " place" + (s.marks == 1 ? "" : "s");
    return text;
}

// Offsets are in hex here, unlike in reasonText: 3 bytes in 2 places at 26 and 64 give "read with
// suspect text: 3 bytes in 2 places, at offsets 0x1a, 0x40".
std::string suspectText(const SuspectText &s) {
    std::string text = "read with suspect text: " + std::to_string(s.bytes) + " byte" + (s.bytes == 1 ? "" : "s") +
                       " in " + std::to_string(s.places) + " place" + (s.places == 1 ? "" : "s");
    for (size_t i = 0; i < s.at.size(); ++i) {
        // The longest piece is 13 characters of lead-in, "0x", 8 digits and the terminator, 24 in
        // all.
        char at[32];
        std::snprintf(at, sizeof at, "%s0x%x", i ? ", " : s.at.size() == 1 ? ", at offset " : ", at offsets ",
                      static_cast<unsigned>(s.at[i]));
        text += at;
    }
    // More places were counted than offsets collected, so the list ends in an ellipsis.
    if (s.places > s.at.size()) text += ", ...";
    return text;
}

namespace {

// What the filter counted of suspect text (nothing from a module without the items).
SuspectText suspectOf(const Routines &r, Proc *proc) {
    SuspectText s;
    VwSuspect v{};
    if (r.getInfo(&v, VW_INFO_SUSPECT, proc) != 1) return s;
    s.bytes = v.bytes;
    s.places = v.places;
    // The filter keeps offsets for at most VW_SUSPECT_AT_COUNT places, each under an item number
    // of its own; one it does not return is left out of the list, while places still counts it.
    for (uint16_t i = 0; i < VW_SUSPECT_AT_COUNT && i < v.places; ++i) {
        int32_t at = -1;
        if (r.getInfo(&at, static_cast<uint16_t>(VW_INFO_SUSPECT_AT + i), proc) == 1) s.at.push_back(at);
    }
    return s;
}

constexpr int kMaxReadCalls = 1000;  // the sink stops only at the end, so one call normally suffices

}  // namespace

// An empty file is named as such whatever reason the filter gives.
std::string refusalText(const VwReason &reason, uint64_t fileSize) {
    if (fileSize == 0) return "is empty";
    if (reason.code == VW_REASON_NONE) return kNotReadable;
    // A file of another kind is said to be one; the reason already says so.
    if (reason.code == VW_REASON_NOT_A_DOCUMENT || reason.code == VW_REASON_BAD_VERSION) return reasonText(reason);
    return "not readable: " + reasonText(reason);
}

// Opens the document, lets the filter drive the sink until it has ended, then collects the outcome
// while proc still exists. Only after the filter is torn down is the output finished and flushed,
// or discarded.
ConvertResult convertDocument(const Module &module, HostFile &file, Sink &sink, const ConvertOptions &options) {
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
    // False also when the module has no salvage call, which then skips the salvage query below.
    // The mode is set before streamOpen, so that opening already runs with it.
    const bool salvage = options.salvage && module.setSalvage();
    if (salvage) module.setSalvage()(VW_SALVAGE_ON, proc);

    Out &out = sink.out();
    // The hold lasts until both opening calls have succeeded; a refused document never reaches
    // release().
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
        // Tested before failed(), so that passing the limit is reported as such and not as a write
        // error.
        if (out.overLimit())
            result = {Status::TooLarge, "the output grows past " + std::to_string(out.limitBytes()) + " bytes"};
        else if (out.failed())
            result = {Status::WriteFailed, "cannot write the output"};
        else if (!sink.ended())
            result = {Status::Failed, "the filter stopped before the end of the document"};
        else {
            VwReason why = filterReason(r, proc);
            VwSalvage saved{};
            if (salvage && r.getInfo(&saved, VW_INFO_SALVAGE, proc) != 1) saved = VwSalvage{};
            SuspectText suspect = suspectOf(r, proc);
            // Salvage outranks a reason, and a reason outranks suspect text; the status names just
            // the first that applies.
            if (saved.salvaged) {
                std::string text = salvageText(saved);
                if (why.code != VW_REASON_NONE) text += " (" + reasonText(why) + ")";
                result = {Status::Salvaged, text, why};
                sink.salvaged(saved);
            } else if (why.code != VW_REASON_NONE) {
                result = {Status::ReadInPart, "read in part: " + reasonText(why), why};
                sink.readInPart(reasonText(why));
            } else if (suspect.bytes) {
                result = {Status::SuspectText, suspectText(suspect), why};
            }
            // Set after the branches, because each of them assigns a whole new result. The sink
            // gets suspect before it is moved from.
            result.salvage = saved;
            if (suspect.bytes) sink.suspectText(suspect);
            result.suspect = std::move(suspect);
        }
    }
    // Reached after a refused opening too, so each path past localUp releases the stream, the file
    // and proc.
    r.streamClose(cf, proc);
    BlockFile back = nullptr;
    r.localDown(cf, &back, proc);
    r.freeProc(proc);

    if (!writtenStatus(result.status)) {
        out.discard();
        return result;
    }
    sink.finish();
    if (!sink.failure().empty()) {
        out.discard();
        return {Status::Failed, sink.failure()};  // a program the format runs, or its temporary files
    }
    // Finishing and flushing can still hit the limit or a write error, so both are checked again;
    // either replaces the result, salvage and suspect details included.
    bool flushed = out.flush();
    if (out.overLimit()) return {Status::TooLarge, "the output grows past " + std::to_string(out.limitBytes()) + " bytes"};
    if (!flushed) return {Status::WriteFailed, "cannot write the output"};
    return result;
}

}  // namespace jwhost

// Content translation: tab stop output, the reading loop, and position save
// and restore.
#ifndef JW_TRANSLATE_TRANSLATE_H
#define JW_TRANSLATE_TRANSLATE_H

#include <cstdint>

#include "proc.h"

// Sends the loaded format's tab stops, then the default stops; always 0.
int32_t put_tabstops(Proc *proc);
// Reads the document on until the host answers a break with 1; 0 (a reason recorded on
// the way means read in part), or -1 when called out of order.
int32_t VwStreamRead(CharFile *file, Proc *proc);
// Records both streams' decoded positions in the save area; 0, or -1 when called out of order.
int32_t VwStreamTell(CharFile *file, Proc *proc);
// Rebuilds both streams from the save area; 0, or -1 (with the reason) when the file cannot
// be positioned or the snapshot does not describe a position inside the buffers it rebuilds,
// and -1 alone when called out of order.
int32_t VwStreamSeek(CharFile *file, Proc *proc);

#endif

// Placeholders until the subsystem is written.
#include "translate/translate.h"
int32_t put_tabstops(Proc *) { return 0; }
int32_t VwStreamRead(CharFile *, Proc *) { return 0; }
int32_t VwStreamTell(CharFile *, Proc *) { return 0; }
int32_t VwStreamSeek(CharFile *, Proc *) { return -1; }

// Placeholders until the subsystem is written.
#include "document/document.h"
// Gives the document entry points fixed results without reading their arguments: searches, opens
// and block steps return -1 for failure, get_token returns 0, and both format loaders leave the
// record untouched.
int32_t get_block_hdr(Proc *) { return -1; }
int32_t goto_block_hdr(uint32_t, uint16_t, RleStream *, Proc *) { return -1; }
int32_t VwStreamOpen(CharFile *, uint16_t, void *, FileInfo *, Proc *) { return -1; }
int32_t VwStreamSection(CharFile *, Proc *) { return -1; }
int32_t next_text_block(Proc *) { return -1; }
int32_t next_token_block(Proc *) { return -1; }
int32_t get_token(Proc *) { return 0; }
void get_para(Proc *) {}
void load_default_format(Proc *) {}

// Document structure: the block chain, opening a document, text and token
// blocks, paragraph formats and the section start.
#ifndef JW_DOCUMENT_DOCUMENT_H
#define JW_DOCUMENT_DOCUMENT_H

#include <cstdint>

#include "interface/proc.h"

// Reads a block header at the reader's position into blockHdr; 1 if it has the magic, else -1.
int32_t get_block_hdr(Proc *proc);
// Finds block (type, seq) from the header at the reader's position and opens stream on it;
// the found header's offset, or -1 with stream untouched.
int32_t goto_block_hdr(uint32_t blockType, uint16_t seq, RleStream *stream, Proc *proc);
// Checks the file, reads the document values and builds the style table; 0 or -1.
int32_t VwStreamOpen(CharFile *file, uint16_t fileId, void *unused, FileInfo *info, Proc *proc);
// Emits the section start and font table and readies the first blocks and format; 0 or -1.
int32_t VwStreamSection(CharFile *file, Proc *proc);
// Opens textStream on the block of text index entry textBlockIndex; header offset or -1.
int32_t next_text_block(Proc *proc);
// Sets tokensLeft and opens tokenStream on the block of token index entry tokenBlockIndex.
int32_t next_token_block(Proc *proc);
// Reads the next token into token, or marks the token block used up; always 0.
int32_t get_token(Proc *proc);
// Loads the format of style paraStyle, or the defaults (and style 0) when it is not found.
void get_para(Proc *proc);
// Loads the default paragraph format and loadedStyle 0.
void load_default_format(Proc *proc);

#endif

/*
 * iconv for Windows builds, over Windows' own code-page conversion
 * (MultiByteToWideChar). It knows the encodings the programs use: single-byte
 * code pages by their iconv names (CP437, IBM850, WINDOWS-1252, ISO-8859-1,
 * MACINTOSH, KOI8-R, ...), and UTF-8, UTF-16 and UTF-32 (LE or BE; big-endian
 * without a suffix, and no byte-order mark). Every conversion is stateless. Failures are iconv's: EILSEQ for a character the target lacks
 * or a byte the source leaves undefined, EINVAL for an incomplete sequence at
 * the end of the input, E2BIG when the output is full.
 */
#ifndef JW_PORT_WIN_ICONV_H
#define JW_PORT_WIN_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct jw_iconv *iconv_t;

iconv_t iconv_open(const char *tocode, const char *fromcode);
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif

/* Links against the installed filter and asks it about itself. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jwfilter.h>

int main(void) {
    VwRtn table[VW_RTN_COUNT];
    VwGetInfoRtn getInfo;
    uint16_t count = 0;
    unsigned char *block;

    /* Zeroed so that a slot VwGetRtns leaves alone is caught by the null test below instead of
       being called. */
    memset(table, 0, sizeof table);
    VwGetRtns(table, VW_RTN_COUNT);
    getInfo = (VwGetInfoRtn)table[VW_RTN_GETINFO];
    if (!getInfo || getInfo(&count, VW_INFO_FILEID_COUNT, NULL) != 1 || count != 3) {
        fprintf(stderr, "consumer: the routine table does not answer\n");
        return 1;
    }
    if (strcmp(VwJwOverlayId[2].name, "Q&A Write 3.0") != 0) {
        fprintf(stderr, "consumer: unexpected file-id table\n");
        return 1;
    }
    /* The block must be zero-filled, checked at its last byte, and come from the C heap, since
       plain free releases it. */
    block = (unsigned char *)SUAlloc(16, 0);
    if (!block || block[15] != 0) return 1;
    free(block);
    printf("consumer: %u file types\n", (unsigned)count);
    return 0;
}

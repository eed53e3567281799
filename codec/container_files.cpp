#include "container_files.h"

uint8_t *sourceCopy;

int32_t compressFile(ByteBuffer *container, const char *)
{
    (void)container;
    return 0;
}

int32_t decodeContainerFile(uint8_t *, int32_t, const char *) { return 0; }

int32_t decodeContainerMemory(uint8_t *, int32_t, const uint8_t *, int32_t) { return 0; }

/*
 * The one scrambling key that both round-trip programs compile in. A file
 * that one program encodes decodes under the other only because they share
 * this triple, so it lives here and nowhere else.
 */
#ifndef SAMPLE_KEY_H
#define SAMPLE_KEY_H

#include "vandrel.h"

static const ScrambleKey SampleKey = {
    0x2545F491,  /* seed */
    1103515245,  /* multiplier */
    12345        /* increment */
};

#endif /* SAMPLE_KEY_H */

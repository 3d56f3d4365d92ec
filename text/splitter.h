// splitter: a stage that cuts its input into blocks of a fixed size (the last may be shorter).
#pragma once

#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "text/vxparser.h"

class splitter : public vxparser {
public:
    // 0 needs more input; 2 when the input has ended and the last block was delivered.
    int run() override;
    // Also forgets the block being built.
    void reset() override;

    vxarr output;          // finished blocks
    vxval block{""};       // the block being built
    int block_size = 57;   // one 76-character Base64 line
};

// linearizer: a stage that cuts its input into lines, each kept with its line feed.
#pragma once

#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "text/vxparser.h"

class linearizer : public vxparser {
public:
    // Reads what is buffered: 0 needs more input, 2 when the input has ended (the last line,
    // if it has no line feed, is delivered then).
    int run() override;
    // Also forgets the line being built.
    void reset() override;

    vxarr output;             // finished lines
    vxval line{""};           // the line being built
    bool auto_release = true; // drop input that has been turned into lines
};

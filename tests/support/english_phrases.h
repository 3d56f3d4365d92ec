// The English phrase table of this build, loaded once from the program folder; null when it
// does not load.
#pragma once

#include "config/language_keys.h"
#include "config/vxlang.h"

inline const vxlang* english() {
    static vxlang lang;
    static const bool loaded = [] {
        set_language_keys(lang);
        return lang.load(vxval(KQV_PROGRAM_DIR "/vexo.bin")) == 0;
    }();
    return loaded ? &lang : nullptr;
}

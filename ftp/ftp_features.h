// ftp_features: what a server says it can do in its answer to FEAT, read once per login and
// kept with the session. A server that refuses FEAT (500, 502) has no features: everything
// then runs as it always did for such servers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/vxarr.h"

struct ftp_features {
    bool known = false;   // FEAT was answered with 211
    bool mlsd = false;    // MLSD and MLST (one feature line, "MLST facts...")
    bool mfmt = false;
    bool utf8 = false;
    bool epsv = false;
    bool eprt = false;
    bool rest_stream = false;
    bool size = false;
    bool mdtm = false;
    bool tvfs = false;
    // The MLST facts the server offers, lower-cased, without the "*" that marks the ones it
    // sends unasked.
    std::vector<std::string> mlst_facts;
    // Those of them the server sends unasked (marked "*").
    std::vector<std::string> mlst_default_facts;

    bool has_fact(std::string_view fact) const;
    // "MLSD MFMT UTF8 ...": the features this client uses, for the log.
    std::string summary() const;
};

// Reads the lines of a 211 reply to FEAT (the first and last line are the reply's frame,
// each feature line begins with a space). Unknown lines are passed over.
ftp_features parse_feat_reply(const vxarr& lines);
ftp_features parse_feat_lines(const std::vector<std::string>& lines);

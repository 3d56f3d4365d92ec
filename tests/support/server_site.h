// A site record for one of the harness's servers.
#pragma once

#include <memory>

#include "config/ftp_profile.h"
#include "tests/ftp/ftp_support.h"

// A site for the test server s, added under parent (the tree's top when null); its clock is
// taken as the same as ours.
inline ftp_profile* add_server_site(ftp_profile_tree& profiles, const ftp_test::server_login& s,
                                    ftp_profile* parent) {
    auto record = std::make_unique<ftp_profile>();
    record->kind = PROFILE_SITE;
    record->host.assign(s.host.c_str());
    record->host_port = s.port;
    record->user_name.assign(s.user.c_str());
    record->password.assign(s.password.c_str());
    record->time_difference_set = TIME_DIFFERENCE_NEVER;
    return add_profile(profiles, std::move(record), parent ? parent : profiles.root);
}

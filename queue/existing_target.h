// existing_target: the question a transfer asks when its target already exists (a download's
// local file, an upload's remote file), and the answer. The queue engine asks it on one of its
// own threads, without holding its lock, and waits for the answer; the window shows a dialog on
// the UI thread, the command-line client answers from its options.
#pragma once

#include <cstdint>
#include <string>

enum class existing_target_action : int32_t {
    ask = 0,                 // a setting's value only: ask the user
    overwrite = 1,
    overwrite_if_newer = 2,  // overwrite when the source is newer, else skip
    resume = 3,              // continue the smaller target (REST / APPE)
    rename = 4,              // transfer under another, free name
    skip = 5,
};

struct existing_target_question {
    int32_t direction = 1;        // 1 download, 0 upload
    std::string source_path;      // full path of the source
    std::string target_path;      // full path of the existing target
    int64_t source_size = -1;     // -1 unknown
    int64_t target_size = -1;
    int64_t source_time = 0;      // Unix seconds, 0 unknown
    int64_t target_time = 0;
    bool can_resume = false;      // the target is smaller and resuming is possible
    std::string free_name;        // a name free in the target's folder, offered for rename
};

struct existing_target_answer {
    existing_target_action action = existing_target_action::skip;
    std::string new_name;         // rename: the name chosen (no "/")
    bool same_for_rest = false;   // answer every later question of this queue the same way
};

// Who answers the question. Called on a queue thread with no engine lock held; blocks until
// answered. An answer must come even when the program is closing (skip).
class existing_target_asker {
public:
    virtual ~existing_target_asker() = default;
    virtual existing_target_answer ask_existing_target(const existing_target_question& question) = 0;
};

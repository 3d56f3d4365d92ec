// Runs a program on a pseudo-terminal, as a user at a terminal would: for prompts that read
// from the terminal (passwords without echo) and output that changes on a terminal.
#pragma once

#include <string>
#include <vector>

struct terminal_run {
    int status = -1;        // exit status; -1 when killed or not started
    std::string shown;      // everything the terminal showed
    bool prompted = false;  // the prompt was seen and answered
};

// argv[0] is the program's path. When prompt is not empty, the first time the terminal shows
// it, answer and a line end are typed. The run is killed after 30 seconds.
terminal_run run_on_pseudo_terminal(const std::vector<std::string>& argv, const std::string& prompt,
                                    const std::string& answer, const std::vector<std::string>& env = {});

// SIGINT and SIGTERM for vkqv-cli: a thread of its own waits for them, so that nothing runs
// inside a signal handler. During a transfer the signal stops the transfer, and the command
// ends itself with the status 128 + signal; at any other time the process ends at once with
// that status and a message.
#pragma once

#include <functional>
#include <string>

// Blocks the two signals in the calling thread (call it before any other thread starts, so
// every thread inherits the mask) and starts the waiting thread.
void start_signal_watch();

// What a signal does while set: stop (run on the watching thread) stops the work under way;
// the command then sees interrupted_by() and ends. Clear it with an empty function. A second
// signal ends the process at once.
void set_stop_action(std::function<void()> stop);

// The signal that arrived (SIGINT, SIGTERM), or 0.
int interrupted_by();

// The message shown when the process ends at once.
void set_interrupt_message(const std::string& text);

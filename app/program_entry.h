// The program's entry routine: processor pinning, program folder, mode by file name,
// library checks, random seed and the phrase table, then the hand-over to the wiring.
#pragma once

#include <sched.h>

#include <string>

class vxlang;

enum class program_mode { none, normal, installer };

// The application title used as caption of start-up messages.
inline constexpr const char* application_title = "KQV";

// Mode from the program file's name, letter case aside: "vkqv" / "vkqv.exe" normal,
// "setup" / "setup.exe" installer, anything else none.
program_mode mode_for_file_name(const std::string& file_name);

// Keeps only the lowest processor of the set; an empty set stays as it is.
cpu_set_t lowest_processor_only(const cpu_set_t& mask);

// Splits a full program path into its folder (with the trailing "/") and file name.
// Without a "/" both are empty.
void split_program_path(const std::string& full_path, std::string& folder, std::string& file_name);

// Where start-up failures are shown. The default writes to standard error; the window layer
// replaces it with a message box.
using startup_message_hook = void (*)(void* context, const char* text);
void set_startup_message_hook(startup_message_hook hook, void* context);
void show_startup_message(const char* text);

// The window layer's normal mode: runs the program's window until it closes and gives the exit
// code. Without a display to show a window on, normal mode says so and ends.
using normal_mode_runner = int (*)(vxlang& language, int argc, char** argv);
void set_normal_mode_runner(normal_mode_runner runner);
// True when a window can be shown: an X or Wayland display, or a chosen Qt platform.
bool display_available();

// Runs the entry routine; returns the process exit code.
int program_entry(int argc, char** argv);

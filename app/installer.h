// Installer mode: lays out a program folder and creates the registry key that the
// master-key scheme writes into.
#pragma once

#include <string>

// Installs into target (or into own_folder when target is null): copies the program files
// (the program, vkqv-cli when it lies beside it, the language, settings and rule files, help,
// icons and sounds) from own_folder when the two differ, then creates the registry key with owner-only
// permissions. Returns the exit code (0 on success).
int run_installer(const std::string& own_folder, const char* target);

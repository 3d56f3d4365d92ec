// Installer mode: lays out a program folder, creates the registry key that the master-key
// scheme writes into, and puts the program into the user's application menu. Uninstalling
// removes exactly what setup created, except files the user changed since.
#pragma once

#include <string>

// Installs into target (or into own_folder when target is null): copies the program files
// (the program, vkqv-cli when it lies beside it, the language file, the help, icons and
// sounds; the settings and rule files only where they are missing, since the user may have
// changed them) from own_folder when the two differ, then creates the registry key with
// owner-only permissions. With menu, it also creates the menu entry and the application icon
// under data_home (see user_data_home). Returns the exit code (0 on success).
int run_installer(const std::string& own_folder, const char* target, bool menu = false,
                  const std::string& data_home = {});

// Removes what the installs recorded under data_home: files setup wrote that are still as it
// wrote them, then the folders it created when they are empty. Returns the exit code.
int run_uninstaller(const std::string& data_home);

// The installer's command line: "setup [--no-menu] [folder]" or "setup --uninstall".
int run_installer_command(const std::string& own_folder, int argc, char** argv);

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; empty without either.
std::string user_data_home();

// The desktop entry for a program installed in program_folder, from the template's text: the
// Exec and TryExec lines point at the installed program. Empty when the folder's path cannot
// be written into a desktop entry (control characters).
std::string desktop_entry_for(const std::string& template_text, const std::string& program_folder);

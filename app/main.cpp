/*
 * Registers the window runner before program_entry, which without one ends normal mode silently.
 */
#include "app/program_entry.h"
#include "app/program_wiring.h"

int main(int argc, char** argv) {
    set_normal_mode_runner(run_program_window);
    return program_entry(argc, argv);
}

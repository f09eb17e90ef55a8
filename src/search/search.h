// The search thread: looks for the World of Warcraft folder and the disc image in the
// player's usual folders and publishes what it found in one locked step.
#pragma once

#include <filesystem>

#include "shared_state/shared_state.h"

struct ScanJob {
    std::filesystem::path root;  // the game folder
    SharedRef shared;
    bool want_wow_dir = false;
    bool want_disc = false;
};

void scan_thread(ScanJob job);

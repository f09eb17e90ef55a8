// The update thread: brings the game folder and the launcher itself up to date once per
// start and reports through the shared state.
#pragma once

#include <filesystem>
#include <string>

#include "shared_state/shared_state.h"

struct UpdateJob {
    std::string base_url;  // without trailing '/'
    std::filesystem::path game_dir;
    std::filesystem::path data_dir;
    SharedRef shared;
};

void update_thread(UpdateJob job);

// The application object that the window runs: owns the folders, the settings and the
// GUI thread's reference to the shared state, starts the worker threads and draws every
// frame. GUI thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "settings/settings.h"
#include "shared_state/shared_state.h"
#include "startup/window_shell.h"

class LauncherApp : public App {
public:
    static std::unique_ptr<LauncherApp> create(GuiContext& ctx, std::filesystem::path game_dir,
                                               std::filesystem::path data_dir, Settings settings);

    void update(GuiContext& ctx) override;

    std::filesystem::path game_dir;
    std::filesystem::path data_dir;
    Settings settings;
    SharedRef shared;
    bool launched = false;
};

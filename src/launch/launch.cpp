/*
 * Describes the game's process and runs the PLAY launch. start_game checks the settings' WoW
 * folder, sets and saves the account-seen flag, and starts the game detached with the spec from
 * game_command. On a failed start it writes the reason into the shared state under its mutex.
 * launch_game marks the app and closes the window only when start_game reports started.
 */
#include "launch/launch.h"

#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "locations/locations.h"
#include "shared_state/names.h"
#include "startup/window_shell.h"

namespace {

// A path as an environment value: its bytes on Linux, UTF-8 on Windows.
std::string env_value(const std::filesystem::path& path) { return platform::path_argument(path); }

}  // namespace

platform::ProcessSpec game_command(const std::filesystem::path& data_dir, const Settings& settings,
                                   const std::filesystem::path& game_exe,
                                   const std::filesystem::path& wow_dir) {
    platform::ProcessSpec spec;
    spec.program = game_exe;
    spec.working_dir = data_dir;
    spec.env = {
        {"WOW_DATA", env_value(wow_dir / WOW_DATA_SUBFOLDER)},
        {"WOW_KART_DATA", env_value(data_dir / CONVERTED_DIR)},
        {"VELMORA_HOME", env_value(data_dir / GAME_CONFIG_DIR)},
    };
    // WOW_HOST is added only when a server is set, and env entries only add to or replace the
    // launcher's own environment.
    if (settings.server) spec.env.emplace_back("WOW_HOST", *settings.server);
    return spec;
}

LaunchOutcome start_game(const std::filesystem::path& game_dir, const std::filesystem::path& data_dir,
                         Settings& settings, SharedState& shared) {
    if (!settings.wow_dir) return LaunchOutcome::not_ready;
    const auto wow_dir = validate_wow_dir(*settings.wow_dir);
    if (!wow_dir) return LaunchOutcome::not_ready;

    // The flag is set and saved only after the folder check passes, so not_ready leaves the
    // settings untouched.
    settings.account_seen = true;
    settings.save(data_dir);  // a failed save does not stop the launch

    const auto started = platform::spawn_detached(game_command(data_dir, settings, game_dir / GAME_EXE, *wow_dir));
    if (started) return LaunchOutcome::started;

    // The message is formatted before the lock is taken, so the lock covers only the move.
    auto text = fmt::format("The game didn't start: {}", started.error());
    std::lock_guard lock(shared.mutex);
    shared.detail = std::move(text);
    return LaunchOutcome::failed;
}

void launch_game(LauncherApp& app, GuiContext& ctx) {
    if (start_game(app.game_dir, app.data_dir, app.settings, *app.shared) != LaunchOutcome::started) return;
    app.launched = true;
    ctx.close_window();
}

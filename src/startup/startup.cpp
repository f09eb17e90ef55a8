/*
 * Chooses where the game lives relative to the launcher, creates that folder and runs the window.
 * launcher_main first deletes the ".old" copy beside the running executable, then creates the
 * folder. It then calls run_gui, which loads the settings and hands them, with the folder, to
 * LauncherApp::create inside the native shell. The launcher's own folder is the game folder only
 * when it already holds the player's settings file or the game executable and its defaults do not
 * name a staging server.
 */
#include "startup/startup.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "icon_png.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "shared_state/names.h"
#include "startup/window_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view GAME_SUBFOLDER = "Brimwheel";
constexpr std::string_view STAGING_SUFFIX = "/staging";
constexpr std::string_view WINDOW_TITLE = "Brimwheel";

// Removes the file (or link) at the path, never a folder; errors are ignored.
void remove_file_quietly(const fs::path& path) {
    std::error_code ec;
    // symlink_status inspects a link itself, so a link pointing at a folder is removed as a link,
    // while a real folder is left in place.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return;
    fs::remove(path, ec);
}

}  // namespace

fs::path launcher_folder(const std::optional<fs::path>& exe) {
    // A bare relative name such as "launcher.exe" has no parent, so the launcher falls back to the
    // current directory.
    if (!exe || !exe->has_parent_path() || exe->parent_path().empty()) return fs::path(".");
    return exe->parent_path();
}

fs::path game_dir_for(const fs::path& folder) {
    // A launcher sitting next to Brimwheel.exe uses its own folder; one in Downloads with neither
    // file gets Downloads/Brimwheel.
    const bool inside = platform::is_regular_file(folder / USER_FILE) || platform::is_regular_file(folder / GAME_EXE);
    if (!inside) return folder / GAME_SUBFOLDER;
    const auto defaults = read_cfg(folder / DEFAULTS_FILE);
    if (auto it = defaults.find("UPDATE_URL"); it != defaults.end()) {
        std::string_view url = it->second;
        while (!url.empty() && url.back() == '/') url.remove_suffix(1);
        if (url.ends_with(STAGING_SUFFIX)) return folder / GAME_SUBFOLDER;
    }
    return folder;
}

fs::path game_dir() { return game_dir_for(launcher_folder(platform::current_exe())); }

void show_error(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    platform::show_error_box(std::string(WINDOW_TITLE), message);
}

std::expected<void, std::string> run_gui() {
    fs::path game = game_dir();
    fs::path data = game_dir();
    // The same folder serves as both the defaults folder and the player's settings folder.
    Settings settings = Settings::load(game, data);

    WindowOptions options;
    options.title = WINDOW_TITLE;
    options.inner_width = 560;
    options.inner_height = 420;
    options.resizable = false;
    // An undecodable icon gives the empty icon, which run_native skips.
    options.icon = std::make_shared<const Icon>(decode_icon(icon_png, icon_png_size));

    // mutable lets the single call move the captured paths and settings into the app instead of
    // copying them.
    AppCreator creator = [game = std::move(game), data = std::move(data),
                          settings = std::move(settings)](GuiContext& ctx) mutable -> std::unique_ptr<App> {
        return LauncherApp::create(ctx, std::move(game), std::move(data), std::move(settings));
    };
    return run_native(std::string(WINDOW_TITLE), options, std::move(creator));
}

int launcher_main() {
    // The launcher that a self-update moved aside.
    if (const auto exe = platform::current_exe()) remove_file_quietly(platform::path_from_utf8(platform::display(*exe) + ".old"));
    const fs::path game = game_dir();
    const fs::path data = game_dir();
    for (const fs::path& folder : {game, data}) {
        // Through the platform: std::filesystem's error codes are errno values even on
        // Windows, which would give the wrong system message there.
        if (auto made = platform::create_folders(folder); !made) {
            show_error(fmt::format("Could not make {}: {}", platform::display(folder), made.error()));
            return 1;
        }
    }
    // Only a folder that cannot be made gives status 1; a window failure is shown but still
    // returns 0.
    if (auto shown = run_gui(); !shown)
        show_error(fmt::format("The launcher could not open its window: {}", shown.error()));
    return 0;
}

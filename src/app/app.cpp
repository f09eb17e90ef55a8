/*
 * Runs the launcher's application object. create starts the update worker, or marks the update
 * finished when no update server is set, and then the search worker. Each frame, update calls
 * prepare_frame before drawing the panel. The workers and the GUI thread meet only in SharedState,
 * whose fields are read and written under its mutex. prepare_frame takes the search results out of
 * it, adopts and saves them, then fills ConverterFacts to decide whether to start the converter
 * thread; the pure decision functions at the top keep those rules in one place for both steps.
 */
#include "app/app.h"

#include <mutex>
#include <utility>

#include <imgui.h>

#include "app/panel.h"
#include "app/spawn.h"
#include "converter/converter.h"
#include "locations/locations.h"
#include "platform/platform.h"
#include "search/search.h"
#include "shared_state/names.h"
#include "update/update_thread.h"

namespace fs = std::filesystem;

bool converted_data_present(const fs::path& data_dir) {
    return platform::is_regular_file(data_dir / CONVERTED_DIR / CONVERTED_MARKER);
}

// Example: an accepted WoW folder, no converted data and a refused disc give want_wow_dir false
// and want_disc true; once converted data exists the disc is never searched for.
ScanFlags scan_flags(bool wow_dir_accepted, bool converted_present, bool disc_accepted) {
    return ScanFlags{.want_wow_dir = !wow_dir_accepted, .want_disc = !converted_present && !disc_accepted};
}

std::optional<fs::path> wow_dir_to_adopt(bool stored_accepted, std::optional<fs::path> found) {
    if (stored_accepted) return std::nullopt;
    return found;
}

// Converted data makes the disc image unneeded, so a found image is then dropped rather than
// adopted.
std::optional<fs::path> disc_to_adopt(bool stored_accepted, bool converted_present, std::optional<fs::path> found) {
    if (stored_accepted || converted_present) return std::nullopt;
    return found;
}

bool converter_may_run(const ConverterFacts& f) {
    return f.update_finished && f.converter_exe_present && !f.converter_running && !f.converter_error_present;
}

// Present converted data blocks a start unless the update thread set conversion_needed:
// converted_present true with conversion_needed false gives false.
bool should_start_converter(const ConverterFacts& f) {
    return converter_may_run(f) && f.disc_set && f.disc_resolves && (!f.converted_present || f.conversion_needed);
}

std::unique_ptr<LauncherApp> LauncherApp::create(GuiContext&, fs::path game_dir, fs::path data_dir,
                                                 Settings settings) {
    ImGui::StyleColorsDark();
    auto app = std::make_unique<LauncherApp>();
    app->game_dir = std::move(game_dir);
    app->data_dir = std::move(data_dir);
    app->settings = std::move(settings);
    app->shared = std::make_shared<SharedState>();

    // Without an update server no update thread runs, so update_finished is set here, under the
    // mutex; otherwise the converter, which needs it, would never start.
    if (const auto base_url = app->settings.update_base_url(); !base_url) {
        std::lock_guard lock(app->shared->mutex);
        app->shared->update_finished = true;
        app->shared->status = std::string(NO_UPDATE_SERVER_STATUS);
    } else {
        spawn_worker(update_thread, UpdateJob{*base_url, app->game_dir, app->data_dir, app->shared});
    }

    const Settings& s = app->settings;
    const bool wow_accepted = s.wow_dir && validate_wow_dir(*s.wow_dir);
    const bool converted = converted_data_present(app->data_dir);
    // resolve_disc reads a cue sheet, so it is asked only when the answer matters.
    const bool disc_accepted = !converted && s.ctr_disc && resolve_disc(*s.ctr_disc);
    const ScanFlags flags = scan_flags(wow_accepted, converted, disc_accepted);
    spawn_worker(scan_thread, ScanJob{.root = app->game_dir,
                                      .shared = app->shared,
                                      .want_wow_dir = flags.want_wow_dir,
                                      .want_disc = flags.want_disc});
    return app;
}

LauncherApp::FrameStart LauncherApp::prepare_frame() {
    // 1. Take the search results and the quit request.
    std::optional<fs::path> found_wow_dir;
    std::optional<fs::path> found_disc;
    bool quit = false;
    {
        std::lock_guard lock(shared->mutex);
        // std::exchange empties the shared slots, so each search result is handled in one frame
        // only, though this step runs every frame.
        found_wow_dir = std::exchange(shared->found_wow_dir, std::nullopt);
        found_disc = std::exchange(shared->found_disc, std::nullopt);
        quit = shared->quit_requested;
    }
    // 2. The updated launcher runs: close without touching anything.
    if (quit) return FrameStart{.close_window = true};

    // 3-5. Adopt what the search found where the stored values do not do.
    bool changed = false;
    const bool wow_accepted = settings.wow_dir && validate_wow_dir(*settings.wow_dir);
    if (auto adopted = wow_dir_to_adopt(wow_accepted, std::move(found_wow_dir))) {
        settings.wow_dir = std::move(adopted);
        changed = true;
    }
    const bool disc_accepted = settings.ctr_disc && resolve_disc(*settings.ctr_disc);
    // The converted-data file test is made only when a found image could be adopted, so most
    // frames skip it.
    const bool converted = !disc_accepted && found_disc && converted_data_present(data_dir);
    if (auto adopted = disc_to_adopt(disc_accepted, converted, std::move(found_disc))) {
        settings.ctr_disc = std::move(adopted);
        changed = true;
    }
    // Saving only on a change keeps the settings file from being rewritten on every frame.
    if (changed) settings.save(data_dir);

    // 6-8. What the converter start depends on.
    ConverterFacts facts;
    {
        std::lock_guard lock(shared->mutex);
        facts.update_finished = shared->update_finished;
        facts.converter_running = shared->converter_running;
        facts.conversion_needed = shared->conversion_needed;
    }
    facts.converter_exe_present = platform::is_regular_file(game_dir / CONVERTER_EXE);
    {
        std::lock_guard lock(shared->mutex);
        facts.converter_error_present = shared->converter_error.has_value();
    }

    // 9. Start the converter; the file tests are made only when the earlier terms hold.
    std::optional<fs::path> disc;
    facts.disc_set = settings.ctr_disc.has_value();
    // disc is filled only here. should_start_converter requires disc_resolves, so the move from
    // *disc below never meets an empty optional.
    if (converter_may_run(facts) && facts.disc_set) disc = resolve_disc(*settings.ctr_disc);
    facts.disc_resolves = disc.has_value();
    if (facts.disc_resolves) facts.converted_present = converted_data_present(data_dir);
    if (should_start_converter(facts)) {
        ConverterJob job{.data_dir = data_dir, .game_dir = game_dir, .disc = std::move(*disc), .shared = shared};
        {
            // These flags are set before the thread is spawned, so the next frame already sees
            // converter_running and starts no second converter. Clearing conversion_needed keeps
            // the same request from starting it again.
            std::lock_guard lock(shared->mutex);
            shared->converter_running = true;
            shared->converter_error.reset();
            shared->conversion_needed = false;
        }
        spawn_worker(converter_thread, std::move(job));
    }
    return FrameStart{.update_finished = facts.update_finished};
}

void LauncherApp::update(GuiContext& ctx) {
    const FrameStart frame = prepare_frame();
    if (frame.close_window) {
        ctx.close_window();
        return;
    }

    // 10. The window's content, in the central panel.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The window covers the viewport's work area with no decoration. The border size is popped
    // right after Begin because Begin has already read it.
    ImGui::Begin("##central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    draw_main_panel(*this, frame.update_finished, ctx);
    ImGui::End();

    // 11. Keep polling the workers until the game has started.
    if (!launched) ctx.request_repaint_after(std::chrono::milliseconds(100));
}

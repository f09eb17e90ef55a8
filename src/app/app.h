// The application object that the window runs: owns the folders, the settings and the
// GUI thread's reference to the shared state, starts the worker threads and runs the
// per-frame step. GUI thread only; the decision functions below are pure.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <deque>

#include "settings/settings.h"
#include "shared_state/shared_state.h"
#include "startup/window_shell.h"

inline constexpr std::string_view NO_UPDATE_SERVER_STATUS = "No update server is set.";

class LauncherApp : public App {
public:
    // Selects the dark theme, creates the shared state and starts the update thread (when
    // there is an update server) and the search thread.
    static std::unique_ptr<LauncherApp> create(GuiContext& ctx, std::filesystem::path game_dir,
                                               std::filesystem::path data_dir, Settings settings);

    // The per-frame step: search results, quit request, converter start, drawing.
    void update(GuiContext& ctx) override;

    // What the frame step's work before drawing leaves for the rest of the frame.
    struct FrameStart {
        bool close_window = false;     // the update thread has started the updated launcher
        bool update_finished = false;  // as read in this frame's locked step
    };

    // The frame step's work before drawing: takes the search results and the quit request,
    // adopts and saves the results, starts the converter when due.
    FrameStart prepare_frame();

    std::filesystem::path game_dir;
    std::filesystem::path data_dir;
    Settings settings;
    SharedRef shared;
    bool launched = false;

    // The remembered Browse errors of the two rows. ImGui's per-widget storage holds only
    // numbers, so it keeps an index (plus one) into this list under each row's widget id.
    std::deque<std::optional<std::string>> row_error_slots;
};

// True when <data_dir>/kart-data/kart.json is a regular file.
bool converted_data_present(const std::filesystem::path& data_dir);

// ---- Decisions of the application object, as plain functions ----------------------------

struct ScanFlags {
    bool want_wow_dir = false;
    bool want_disc = false;
    bool operator==(const ScanFlags&) const = default;
};

// What the search is asked to look for: the WoW folder when the stored one is unset or
// refused; the disc image when no converted data exists and the stored image is unset or
// refused.
ScanFlags scan_flags(bool wow_dir_accepted, bool converted_present, bool disc_accepted);

// The search's WoW folder to adopt into the settings, or nothing: a stored folder that is
// accepted is never replaced.
std::optional<std::filesystem::path> wow_dir_to_adopt(bool stored_accepted,
                                                      std::optional<std::filesystem::path> found);

// The search's disc image to adopt, or nothing: only when the stored image is unset or
// refused and no converted data exists.
std::optional<std::filesystem::path> disc_to_adopt(bool stored_accepted, bool converted_present,
                                                   std::optional<std::filesystem::path> found);

// What the frame step knows when it decides whether to start the converter.
struct ConverterFacts {
    bool update_finished = false;
    bool converter_exe_present = false;
    bool converter_running = false;
    bool converter_error_present = false;
    bool disc_set = false;
    bool disc_resolves = false;
    bool converted_present = false;
    bool conversion_needed = false;
};

// The first two start conditions, which need no file test beyond the converter's own:
// the update is over, the converter is there, none runs and no error holds it back.
bool converter_may_run(const ConverterFacts& facts);

// Every start condition: converter_may_run, a disc image that resolves, and converted data
// that is missing or made by another converter than the manifest names.
bool should_start_converter(const ConverterFacts& facts);

// The main panel's texts and rules: the rows' ready and fallback texts, PLAY, the
// progress bar and the links.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "app/panel.h"
#include "scratch_folder.h"
#include "settings/settings.h"
#include "shared_state/names.h"
#include "startup/window_shell.h"

namespace fs = std::filesystem;

TEST(PanelRows, WowRowTexts) {
    EXPECT_EQ(wow_row_texts(fs::path("/games/WoW"), false), (RowTexts{"/games/WoW", "Looking for it\u2026"}));
    EXPECT_EQ(wow_row_texts(std::nullopt, false), (RowTexts{std::nullopt, "Looking for it\u2026"}));
    EXPECT_EQ(wow_row_texts(std::nullopt, true),
              (RowTexts{std::nullopt, "Not found. Pick the folder that has Data in it."}));
}

TEST(PanelRows, WowRowShowsPathsInDisplayForm) {
#ifdef _WIN32  // Windows names are UTF-16: an unpaired surrogate is what cannot be shown
    const auto texts = wow_row_texts(fs::path(std::wstring{L'/', L'g', L'a', L'm', L'e', L's', L'/', L'W', wchar_t(0xD800), L'o'}), true);
#else
    const auto texts = wow_row_texts(fs::path("/games/W\xffo"), true);
#endif
    EXPECT_EQ(texts.ready, "/games/W\uFFFDo");
}

TEST(PanelRows, DiscRowTexts) {
    const std::optional<fs::path> disc = fs::path("/discs/ctr.bin");
    const std::string converting = "Converting the kart, sounds and music from your disc\u2026";
    struct Case {
        bool running, converted;
        std::optional<fs::path> disc;
        bool scan_finished;
        RowTexts want;
    };
    const Case cases[] = {
        // A running converter wins, even over converted data.
        {true, true, disc, true, {converting, "Waiting for the converter to download\u2026"}},
        {true, false, std::nullopt, false, {converting, "Looking for it\u2026"}},
        {false, true, disc, true, {"Ready, from /discs/ctr.bin", "Waiting for the converter to download\u2026"}},
        {false, true, std::nullopt, true, {"Ready", "Not found. Pick your .bin, .cue or .iso."}},
        {false, false, disc, false, {std::nullopt, "Looking for it\u2026"}},
        {false, false, disc, true, {std::nullopt, "Waiting for the converter to download\u2026"}},
        {false, false, std::nullopt, true, {std::nullopt, "Not found. Pick your .bin, .cue or .iso."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disc_row_texts(c.running, c.converted, c.disc, c.scan_finished), c.want)
            << c.running << c.converted << c.disc.has_value() << c.scan_finished;
}

TEST(PanelPlay, ReadyOnlyWhenEveryTermHolds) {
    const PlayFacts all{.wow_dir_accepted = true,
                        .converted_present = true,
                        .converter_running = false,
                        .game_exe_present = true,
                        .update_finished = true,
                        .detail_present = false};
    EXPECT_TRUE(play_ready(all));

    struct Case {
        const char* what;
        void (*change)(PlayFacts&);
        bool ready;
    };
    const Case cases[] = {
        {"WoW folder refused", [](PlayFacts& f) { f.wow_dir_accepted = false; }, false},
        {"no converted data", [](PlayFacts& f) { f.converted_present = false; }, false},
        {"converter running", [](PlayFacts& f) { f.converter_running = true; }, false},
        {"no game executable", [](PlayFacts& f) { f.game_exe_present = false; }, false},
        {"update still running", [](PlayFacts& f) { f.update_finished = false; }, false},
        {"update running after a failed game start",
         [](PlayFacts& f) {
             f.update_finished = false;
             f.detail_present = true;
         },
         true},
        {"failed update", [](PlayFacts& f) { f.detail_present = true; }, true},
    };
    for (const auto& c : cases) {
        PlayFacts f = all;
        c.change(f);
        EXPECT_EQ(play_ready(f), c.ready) << c.what;
    }
}

TEST(PanelProgress, FractionAndText) {
    struct Case {
        Progress p;
        float fraction;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0}, 0.0f, "0.0 of 0.0 MB"},
        {{1'500'000, 3'000'000}, 0.5f, "1.5 of 3.0 MB"},
        {{5'000'000, 3'000'000}, 1.0f, "5.0 of 3.0 MB"},  // more than announced: a full bar
        {{49'999, 100'000}, 0.49999f, "0.0 of 0.1 MB"},
        {{123'456'789'012, 987'654'321'098}, 0.125f, "123456.8 of 987654.3 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(progress_fraction(c.p), c.fraction, 1e-6) << c.text;
        EXPECT_EQ(progress_text(c.p), c.text);
    }
}

TEST(PanelLinks, UrlsOnTheRegisterUrlAsItStands) {
    EXPECT_EQ(links_base_url(std::string("https://site.test")), "https://site.test");
    EXPECT_EQ(links_base_url(std::nullopt), DEFAULT_REGISTER_URL);  // REGISTER_URL given empty

    const std::string slash = links_base_url(std::string("https://site.test/"));
    EXPECT_EQ(signup_url(slash), "https://site.test//signup");
    EXPECT_EQ(help_url(slash), "https://site.test//help/");
    EXPECT_EQ(discord_url(slash), "https://site.test//discord");

    EXPECT_EQ(signup_link_text(false), "Make an account");
    EXPECT_EQ(signup_link_text(true), "Account sign-up");
}

TEST(PanelLines, SharedInOrderWhileTheHeightLasts) {
    struct Case {
        const char* what;
        std::vector<LineClaim> claims;
        float spare;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"room for all", {{3, 13}, {2, 13}, {0, 16}, {2, 16}}, 1000, {3, 2, 0, 2}},
        {"earlier texts first", {{3, 13}, {3, 13}, {2, 16}}, 40, {3, 2, 1}},
        {"a line too high is passed over", {{2, 16}, {2, 13}}, 14, {1, 2}},
        {"no room: one line each that shows", {{3, 13}, {0, 13}, {2, 16}}, -50, {1, 0, 1}},
        {"exactly enough", {{3, 13}}, 26, {3}},
    };
    for (const auto& c : cases) EXPECT_EQ(share_lines(c.claims, c.spare), c.want) << c.what;
}

TEST(PanelLinks, LeadingSpaceCentresThreeHundredPoints) {
    EXPECT_FLOAT_EQ(links_leading_space(544.0f), 122.0f);
    EXPECT_FLOAT_EQ(links_leading_space(301.0f), 0.5f);
    EXPECT_FLOAT_EQ(links_leading_space(300.0f), 0.0f);
    EXPECT_FLOAT_EQ(links_leading_space(120.0f), 0.0f);
}

namespace {

// The real frame step and panel in an ImGui context of their own, without a window or a
// renderer, at the window's size.
class PanelDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(560.0f, 420.0f);
        io.DeltaTime = 0.1f;
        fonts = load_fonts(1.0f);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::StyleColorsDark();
        app.game_dir = app.data_dir = scratch.path();
        app.shared = std::make_shared<SharedState>();
        app.shared->update_finished = true;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame; how far down the window's content reaches.
    float draw_frame() {
        GuiContext ctx(nullptr, fonts);
        ImGui::NewFrame();
        app.update(ctx);
        const float bottom = ImGui::FindWindowByName("##central")->DC.CursorMaxPos.y;
        ImGui::Render();  // ImGui's own checks of the draw lists run here
        for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i)
            EXPECT_LT(ImGui::GetDrawData()->CmdLists[i]->VtxBuffer.Size, 1 << 16);
        return bottom;
    }

    // Every text that one frame draws, as ImGui's log writes them: each text's lines as
    // drawn. (The end of the window ends the log, and a log kept in memory with it.)
    std::string drawn_texts() {
        const fs::path log_file = scratch / "drawn.txt";
        GuiContext ctx(nullptr, fonts);
        ImGui::NewFrame();
        ImGui::LogToFile(-1, log_file.string().c_str());
        app.update(ctx);
        ImGui::LogFinish();
        ImGui::Render();
        std::ifstream in(log_file, std::ios::binary);
        std::string texts(std::istreambuf_iterator<char>(in), {});
        std::erase(texts, '\r');  // ImGui ends the log's lines in CR LF on Windows
        return texts;
    }

    ScratchFolder scratch;
    Fonts fonts;
    LauncherApp app;
};

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t k = 0; k < times; ++k) out += piece;
    return out;
}

}  // namespace

// A WoW folder at an ordinary long path is shown whole, wrapped over the row's lines, also
// when a converter error and a detail show below the rows.
TEST_F(PanelDrawing, RowsShowOrdinaryPathsWhole) {
    const std::string name = "Classic Clients/World of Warcraft 1.12.1 (English, from the old disc set)";
    fs::path wow = scratch.path();
    while (wow.native().size() + name.size() + 1 < 122) wow /= "Games";
    wow /= name;
    scratch.file(wow / "Data" / "dbc.MPQ", "mpq");
    scratch.file(wow / "ctr.bin", "bin");
    scratch.file(fs::path(CONVERTED_DIR) / CONVERTED_MARKER, "{}");
    app.settings.wow_dir = wow;
    app.settings.ctr_disc = wow / "ctr.bin";
    {
        std::lock_guard lock(app.shared->mutex);
        app.shared->status = "Up to date.";
        app.shared->scan_finished = true;
        app.shared->converter_error = "The image is not SCUS-94426.";
        app.shared->detail = "The update failed: no connection";
    }
    ASSERT_GE(wow.native().size(), 122u);

    draw_frame();
    const std::string log = drawn_texts();
    auto squeezed = [](std::string text) {  // a line may wrap at a blank, which it drops
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    };
    EXPECT_NE(squeezed(log).find(squeezed(wow.string())), std::string::npos) << log;
    EXPECT_NE(squeezed(log).find(squeezed("Ready, from " + (wow / "ctr.bin").string())), std::string::npos) << log;
    EXPECT_EQ((log + "\n").find("\u2026\n"), std::string::npos) << log;  // no line is cut
}

// Texts from outside of 20,000 characters and more in every place that can show at once:
// the window draws them cut, within the 16-bit vertex indices of ImGui's draw lists (whose
// assertion would end the program), and PLAY and the links stay inside the window.
TEST_F(PanelDrawing, LongTextsStayInTheWindow) {
    const float plain = draw_frame();

    app.row_error_slots.assign(2, repeat("\U0001F600", 20'000));
#ifndef _WIN32  // paths as long as the system allows, in both rows
    fs::path deep = scratch.path();
    while (deep.native().size() < 3'700) deep /= std::string(200, 'd');
    scratch.file(deep / "WoW" / "Data" / "dbc.MPQ", "mpq");
    scratch.file(deep / "ctr.iso", "iso");
    scratch.file(fs::path(CONVERTED_DIR) / CONVERTED_MARKER, "{}");
    app.settings.wow_dir = deep / "WoW";
    app.settings.ctr_disc = deep / "ctr.iso";
#endif
    const std::string wide_word = repeat("W", 20'000);
    const std::string words = repeat("a rather long word \u00e9\u20ac ", 2'000);
    const std::string lines = repeat("\xFF\n\u2026", 20'000);
    struct Case {
        const char* what;
        std::optional<Progress> progress;
        std::optional<std::string> detail, converter_error;
    };
    const Case cases[] = {
        // The update failed, then the converter did.
        {"failed update", std::nullopt, words, lines},
        // A download runs while a game start failed (the converter waits for the update).
        {"download", Progress{1, 2}, lines, std::nullopt},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(app.shared->mutex);
            app.shared->status = "The update failed: " + wide_word;
            app.shared->progress = c.progress;
            app.shared->detail = c.detail;
            app.shared->converter_error = c.converter_error;
        }
        float crowded = 0.0f;
        for (int frame = 0; frame < 2; ++frame) crowded = draw_frame();
        EXPECT_GT(crowded, plain + 60.0f) << c.what;  // the long texts are there
        EXPECT_LE(crowded, 420.0f - ImGui::GetStyle().WindowPadding.y) << c.what;
    }
}

// The main panel's texts and rules: the rows' ready and fallback texts, PLAY, the
// progress bar and the links.
#include <gtest/gtest.h>

#include "app/panel.h"
#include "settings/settings.h"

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

TEST(PanelLinks, LeadingSpaceCentresThreeHundredPoints) {
    EXPECT_FLOAT_EQ(links_leading_space(544.0f), 122.0f);
    EXPECT_FLOAT_EQ(links_leading_space(301.0f), 0.5f);
    EXPECT_FLOAT_EQ(links_leading_space(300.0f), 0.0f);
    EXPECT_FLOAT_EQ(links_leading_space(120.0f), 0.0f);
}

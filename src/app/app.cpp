#include "app/app.h"

#include <imgui.h>

std::unique_ptr<LauncherApp> LauncherApp::create(GuiContext&, std::filesystem::path game_dir,
                                                 std::filesystem::path data_dir, Settings settings) {
    ImGui::StyleColorsDark();
    auto app = std::make_unique<LauncherApp>();
    app->game_dir = std::move(game_dir);
    app->data_dir = std::move(data_dir);
    app->settings = std::move(settings);
    app->shared = std::make_shared<SharedState>();
    return app;
}

void LauncherApp::update(GuiContext& ctx) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("##central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::End();
    if (!launched) ctx.request_repaint_after(std::chrono::milliseconds(100));
}

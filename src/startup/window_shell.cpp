/*
 * Implements the native shell: it decodes the window icon, loads fonts into ImGui's atlas and runs
 * the frame loop. run_native starts GLFW, scales the window and the ImGui style by the primary
 * monitor's content scale, sets up the GL context and the ImGui backends, then calls the creator
 * once with a GuiContext. Each frame waits for input or for the repaint time an app asked for,
 * runs the app's update and draws. On close, the app is destroyed before ImGui and GLFW are torn
 * down.
 */
#include "startup/window_shell.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image.h>

#include "dejavu_sans_ttf.h"
#include "platform/platform.h"

Icon decode_icon(const unsigned char* png, std::size_t size) {
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes the decoder return RGBA whatever the file holds; channels
    // receives the file's own count.
    unsigned char* pixels = stbi_load_from_memory(png, static_cast<int>(size), &w, &h, &channels, 4);
    if (!pixels) return {};
    Icon icon;
    // The buffer holds width × height × 4 bytes, counted in size_t; a 64×64 icon copies 16384
    // bytes.
    icon.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    icon.width = w;
    icon.height = h;
    stbi_image_free(pixels);
    return icon;
}

void GuiContext::close_window() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

void GuiContext::request_repaint_after(std::chrono::milliseconds delay) {
    const auto at = std::chrono::steady_clock::now() + delay;
    // The earliest request wins: asking for 500 ms and then 100 ms leaves 100 ms. run_native
    // clears the request every frame.
    if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
}

namespace {

std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    // A null description means GLFW recorded no error, so a generic text is used.
    return description ? description : "the window system did not answer";
}

}  // namespace

Fonts load_fonts(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    // Latin-1, punctuation (the ellipsis) and dingbats (the check mark and the cross).
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x2010, 0x205E, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0};
    auto add = [&](float points) {
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;  // the data lives in the program image
        return io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(dejavu_sans_ttf),
                                              static_cast<int>(dejavu_sans_ttf_size),
                                              std::round(points * scale), &config, ranges);
    };
    Fonts fonts;
    fonts.body = add(16.0f);  // the first font added is ImGui's default
    fonts.small = add(13.0f);
    fonts.title = add(28.0f);
    fonts.play = add(24.0f);
    return fonts;
}

std::expected<void, std::string> run_native(const std::string& app_name, const WindowOptions& options,
                                            AppCreator creator) {
    if (!glfwInit()) return std::unexpected(glfw_error_text());

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());

    float scale = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        float sx = 1.0f, sy = 1.0f;
        glfwGetMonitorContentScale(monitor, &sx, &sy);
        // Scales below 1 are raised to 1, so the window never shrinks. At 1.5 the 560×420 window
        // becomes 840×630.
        scale = std::max(sx, 1.0f);
    }
    const int width = static_cast<int>(std::lround(options.inner_width * scale));
    const int height = static_cast<int>(std::lround(options.inner_height * scale));
    GLFWwindow* window = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
    if (!window) {
        auto error = glfw_error_text();
        // The error text is taken before glfwTerminate, which could clear it.
        glfwTerminate();
        return std::unexpected(error);
    }
    if (options.icon && options.icon->width > 0 && options.icon->height > 0) {
        GLFWimage image{options.icon->width, options.icon->height,
                        const_cast<unsigned char*>(options.icon->rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // the launcher keeps no state between runs
    ImGui::GetStyle().ScaleAllSizes(scale);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    // GLSL 1.30 matches the OpenGL 3.0 context requested above.
    ImGui_ImplOpenGL3_Init("#version 130");

    GuiContext ctx(window, load_fonts(scale));
    std::unique_ptr<App> app = creator(ctx);
    // Dropping the creator after its one call releases whatever it captured.
    creator = nullptr;

    while (!glfwWindowShouldClose(window)) {
        if (ctx.repaint_at_) {
            const auto wait = std::chrono::duration<double>(*ctx.repaint_at_ - std::chrono::steady_clock::now());
            // The wait is clamped to between 0 and 0.1 s. An overdue request runs at once, a
            // request 30 ms away waits 0.03 s, and the loop still wakes at least every 100 ms
            // without input.
            glfwWaitEventsTimeout(std::clamp(wait.count(), 0.0, 0.1));
        } else {
            glfwWaitEventsTimeout(0.1);
        }
        // Cleared so that an app wanting further timed frames must ask again during this frame.
        ctx.repaint_at_.reset();

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (app) app->update(ctx);
        ImGui::Render();

        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        // The framebuffer size in pixels can differ from the window size on scaled displays, so
        // the viewport uses the framebuffer size.
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }

    // From the close on, the launcher is ending: its own update swaps and starts nothing
    // more while the window is taken down.
    platform::announce_end();
    // The app is destroyed while the ImGui and GL contexts still exist, so its destructor can
    // still use them.
    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return {};
}

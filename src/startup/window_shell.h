// The native window around the launcher: one GLFW window with an OpenGL context and
// Dear ImGui, driving an application's per-frame step until the window closes.
// Main (GUI) thread only.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ImFont;
struct GLFWwindow;

// Decoded 8-bit RGBA pixels; width and height 0 for "no icon".
struct Icon {
    std::vector<unsigned char> rgba;
    int width = 0;
    int height = 0;
};

// Decodes a PNG held in memory; the empty icon when it cannot be decoded.
Icon decode_icon(const unsigned char* png, std::size_t size);

struct WindowOptions {
    std::string title;
    float inner_width = 0;   // logical pixels
    float inner_height = 0;  // logical pixels
    bool resizable = false;
    std::shared_ptr<const Icon> icon;
};

// The fonts the launcher draws with, all DejaVu Sans at the display's scale.
struct Fonts {
    ImFont* body = nullptr;
    ImFont* small = nullptr;
    ImFont* title = nullptr;  // 28 points
    ImFont* play = nullptr;   // 24 points
};

// Adds the launcher's fonts, made for a display `scale` times the usual density, to the
// current ImGui context's font atlas.
Fonts load_fonts(float scale);

// What an application may ask of the shell during a frame.
class GuiContext {
public:
    explicit GuiContext(GLFWwindow* window, Fonts fonts = {}) : window_(window), fonts_(fonts) {}

    // Closes the window at the end of this frame.
    void close_window();
    // Asks for the next frame to run at the latest after `delay`, even without input.
    void request_repaint_after(std::chrono::milliseconds delay);

    const Fonts& fonts() const { return fonts_; }

private:
    friend std::expected<void, std::string> run_native(const std::string&, const WindowOptions&,
                                                       std::function<std::unique_ptr<class App>(GuiContext&)>);
    GLFWwindow* window_;
    Fonts fonts_;
    std::optional<std::chrono::steady_clock::time_point> repaint_at_;
};

// An application the shell drives: one per-frame step.
class App {
public:
    virtual ~App() = default;
    virtual void update(GuiContext& ctx) = 0;
};

using AppCreator = std::function<std::unique_ptr<App>(GuiContext&)>;

// Opens the window, calls the creator once when the window and its GL context exist, and
// runs the application's per-frame step until the window closes. An error when the window
// cannot be opened (the creator is then dropped uncalled).
std::expected<void, std::string> run_native(const std::string& app_name, const WindowOptions& options,
                                            AppCreator creator);

// File and folder names that several modules use.
#pragma once

#include <string_view>

// In the game folder.
inline constexpr std::string_view GAME_EXE = "Brimwheel.exe";
inline constexpr std::string_view CONVERTER_EXE = "dev-ozudiri.exe";
// In the data folder, and the files inside it.
inline constexpr std::string_view CONVERTED_DIR = "kart-data";
inline constexpr std::string_view CONVERTED_MARKER = "kart.json";
inline constexpr std::string_view CONVERTER_STAMP = ".converter";
// The manifest path that stands for the running launcher executable, compared byte for byte.
inline constexpr std::string_view LAUNCHER_ENTRY = "Brimwheel Launcher.exe";

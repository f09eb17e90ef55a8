// The converter thread: runs dev-ozudiri.exe on the disc image, then reports its error or
// writes the converter stamp in one locked step.
#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "shared_state/shared_state.h"

struct ConverterJob {
    std::filesystem::path data_dir;
    std::filesystem::path game_dir;
    std::filesystem::path disc;
    SharedRef shared;
};

void converter_thread(ConverterJob job);

// Message box, pickers and links on Windows: MessageBoxW, the common file dialog
// (IFileOpenDialog) and ShellExecuteW. Called on the GUI thread.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <memory>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {

namespace {

// COM for the calling thread, for as long as the object lives. A thread that already
// runs COM in another mode keeps it; the dialogs work in either.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

template <typename T>
struct ComRelease {
    void operator()(T* p) const { p->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// Shows an open dialog, set up by `configure`, owned by no window; the picked path, or
// nothing when cancelled or failed.
template <typename Configure>
std::optional<fs::path> open_dialog(const std::string& title, DWORD options, Configure configure) {
    ComScope com;
    IFileOpenDialog* raw = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw))))
        return std::nullopt;
    ComPtr<IFileOpenDialog> dialog(raw);
    DWORD current = 0;
    if (SUCCEEDED(dialog->GetOptions(&current))) dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(win32::widen(title).c_str());
    configure(*dialog);
    if (FAILED(dialog->Show(nullptr))) return std::nullopt;
    IShellItem* item_raw = nullptr;
    if (FAILED(dialog->GetResult(&item_raw))) return std::nullopt;
    ComPtr<IShellItem> item(item_raw);
    PWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) return std::nullopt;
    fs::path picked(name);
    CoTaskMemFree(name);
    return picked;
}

}  // namespace

void show_error_box(const std::string& title, const std::string& message) {
    MessageBoxW(nullptr, win32::widen(message).c_str(), win32::widen(title).c_str(), MB_OK | MB_ICONERROR);
}

std::optional<fs::path> pick_folder(const std::string& title) {
    return open_dialog(title, FOS_PICKFOLDERS, [](IFileOpenDialog&) {});
}

std::optional<fs::path> pick_file(const std::string& title, const std::string& filter_name,
                                  const std::vector<std::string>& extensions) {
    std::string pattern;
    for (const auto& ext : extensions) pattern += (pattern.empty() ? "*." : ";*.") + ext;
    const std::wstring name = win32::widen(filter_name);
    const std::wstring spec = win32::widen(pattern);
    return open_dialog(title, FOS_FILEMUSTEXIST, [&](IFileOpenDialog& dialog) {
        const COMDLG_FILTERSPEC filter{name.c_str(), spec.c_str()};
        dialog.SetFileTypes(1, &filter);
    });
}

void open_url(const std::string& url) {
    ComScope com;  // ShellExecuteW may hand the link to a COM handler
    ShellExecuteW(nullptr, L"open", win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace platform

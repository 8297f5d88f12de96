// The file dialog on Windows: the system's own (IFileOpenDialog).
#include <windows.h>
#include <shobjidl.h>

#include <cstdlib>
#include <string_view>

#include "tarnwick/cli/wizard/routes.hpp"
#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/windows_text.hpp"

namespace tarnwick::cli::wizard {

namespace {

template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
};

// A command of the user's in place of the dialog (tests, scripted use):
// one chosen path per line on its standard output.
std::vector<std::string> run_custom_dialog(const char* custom, const std::string& title, bool multiple) {
  ChildOptions options;
  options.argv = {"cmd.exe", "/d", "/c", custom};
  options.env = {{"TARNWICK_DIALOG_TITLE", title}, {"TARNWICK_DIALOG_MULTIPLE", multiple ? "1" : "0"}};
  std::vector<std::string> chosen;
  ChildOutcome outcome = run_child(options, [&](ChildStream stream, std::string_view line) {
    if (stream != ChildStream::Stdout) return;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) chosen.emplace_back(line);
  });
  if (!outcome.started) throw DialogUnavailable("Fenêtre de choix de fichiers indisponible : " + outcome.start_error);
  if (!outcome.exited || outcome.exit_code != 0) return {};
  return chosen;
}

}  // namespace

std::vector<std::string> open_file_dialog(const std::string& title, const std::vector<DialogFilter>& filters,
                                          bool multiple) {
  std::vector<std::string> chosen;
  if (const char* custom = std::getenv("TARNWICK_FILE_DIALOG"); custom && *custom) {
    chosen = run_custom_dialog(custom, title, multiple);
  } else {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    struct Uninit {
      bool on;
      ~Uninit() {
        if (on) CoUninitialize();
      }
    } uninit{SUCCEEDED(init)};
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))))
      throw DialogUnavailable(
          "Aucune fenêtre de choix de fichiers n'est disponible sur ce poste : saisissez ou collez les chemins dans la "
          "page.");
    std::vector<std::wstring> labels, specs;
    for (const auto& f : filters) {
      labels.push_back(wide_from_utf8(f.label));
      std::string spec;
      for (const auto& pat : f.patterns) spec += (spec.empty() ? "" : ";") + pat;
      specs.push_back(wide_from_utf8(spec));
    }
    std::vector<COMDLG_FILTERSPEC> types;
    for (size_t i = 0; i < labels.size(); ++i) types.push_back({labels[i].c_str(), specs[i].c_str()});
    if (!types.empty()) dialog.p->SetFileTypes(static_cast<UINT>(types.size()), types.data());
    dialog.p->SetTitle(wide_from_utf8(title).c_str());
    FILEOPENDIALOGOPTIONS opts = 0;
    dialog.p->GetOptions(&opts);
    opts |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (multiple) opts |= FOS_ALLOWMULTISELECT;
    dialog.p->SetOptions(opts);
    if (FAILED(dialog.p->Show(nullptr))) return {};  // cancelled
    Com<IShellItemArray> items;
    if (FAILED(dialog.p->GetResults(&items.p))) return {};
    DWORD count = 0;
    items.p->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      Com<IShellItem> item;
      if (FAILED(items.p->GetItemAt(i, &item.p))) continue;
      PWSTR path = nullptr;
      if (SUCCEEDED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
        chosen.push_back(utf8_from_wide(path));
        CoTaskMemFree(path);
      }
    }
  }
  if (!multiple && chosen.size() > 1) chosen.resize(1);
  return chosen;
}

}  // namespace tarnwick::cli::wizard

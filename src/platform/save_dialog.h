#pragma once

#include <optional>
#include <string>

namespace lumora {

// What the system's save dialog is asked to show.
struct SaveDialogRequest {
  std::string title;          // the dialog's title
  std::string suggestedName;  // the file name it proposes, "lumora-2025-03-01.csv"
  std::string filterName;     // the name of the one kind of file it offers, "CSV"
  std::string extension;      // that kind's extension without the dot, "csv"
};

// Main thread only. Shows the system's own save dialog (GTK's native file chooser, which is the
// desktop portal's where there is one; the common item dialog on Windows) over the main window,
// and waits for the user, keeping the event loop running meanwhile. The dialog asks before it
// lets the user pick a file that exists. Returns the chosen path as UTF-8, or nothing when the
// user cancelled, there is no window, or the dialog could not be shown.
std::optional<std::string> chooseSavePath(const SaveDialogRequest& request);

}  // namespace lumora

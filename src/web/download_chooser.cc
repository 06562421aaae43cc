/*
 * Asks for a download's path with GTK's native save dialog, and keeps one process-wide pointer
 * through which another chooser can replace it. choose() suspends on a future that the dialog's
 * response signal resolves, so the main loop keeps running meanwhile.
 */
#include "web/download_chooser.h"

#include "core/future.h"
#include "core/gobject_ptr.h"

namespace qel {

namespace {

// The desktop's own save dialog (a portal where there is one).
class SaveDialogChooser : public DownloadChooser {
public:
    Task<std::optional<std::string>> choose(std::string suggestedName, GtkWindow* parent) override {
        auto dialog = adopt(
            gtk_file_chooser_native_new("Save the download", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
        auto* chooser = GTK_FILE_CHOOSER(dialog.get());
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
        Future<int> answered;
        auto onResponse = +[](GtkNativeDialog*, int response, gpointer data) {
            auto* future = static_cast<Future<int>*>(data);
            // Only the first response counts; a later one finds the future done.
            if (!future->done()) future->resolve(response);
        };
        g_signal_connect(dialog.get(), "response", G_CALLBACK(onResponse), &answered);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
        int response = co_await answered;
        // The handler holds a raw pointer into this coroutine's frame, so it must be disconnected
        // before the frame ends.
        g_signal_handlers_disconnect_by_data(dialog.get(), &answered);
        if (response != GTK_RESPONSE_ACCEPT) co_return std::nullopt;
        // Null when the chosen place has no local path.
        GCharPtr path(gtk_file_chooser_get_filename(chooser));
        if (!path) co_return std::nullopt;
        co_return std::string(path.get());
    }
};

DownloadChooser*& installed() {
    static DownloadChooser* chooser = nullptr;
    return chooser;
}

}  // namespace

DownloadChooser& DownloadChooser::current() {
    static SaveDialogChooser desktop;
    return installed() ? *installed() : desktop;
}

// The pointer is borrowed: the chooser must outlive its installation.
void DownloadChooser::install(DownloadChooser* chooser) { installed() = chooser; }

}  // namespace qel

// tavrio-qel-demo-service: the whole service on 127.0.0.1 for the app to run
// against, until SIGTERM or SIGINT.
//
//   tavrio-qel-demo-service [--env-file PATH] [--node-profile FILE] [--site-down-while FILE]
//
// It prints the demo account and the QEL_* variables that point the app here
// (and writes them, shell-quoted, to PATH when given), then "Ready.".

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/gobject_ptr.h"
#include "demo_service.h"

namespace {

// GLib runs this from the main loop and not inside the signal handler, so calling GLib here is
// allowed. Continuing keeps the source installed, so a repeated signal asks the loop to quit again
// and does not kill the process by default action.
gboolean stopOnSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

// Gives the file's bytes, including any zero bytes, because the string is built from the length.
// Failure becomes an exception that main reports with exit status 1.
std::string readFile(const char* path) {
    char* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path, &contents, &length, &error)) {
        // Copied first, because g_error_free releases the text that error->message points to.
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    qel::GCharPtr owned(contents);
    return std::string(contents, length);
}

void writeEnvFile(const char* path, const std::vector<std::pair<std::string, std::string>>& env) {
    std::string text;
    for (auto& [name, value] : env) {
        // Quoting lets a shell source the file even when a value holds spaces or quotes: a value
        // of a b is written as 'a b'. The list printed by main is not quoted.
        qel::GCharPtr quoted(g_shell_quote(value.c_str()));
        text += name + "=" + quoted.get() + "\n";
    }
    GError* error = nullptr;
    // Written whole (through a temporary file), so a reader never sees half.
    if (!g_file_set_contents(path, text.c_str(), gssize(text.size()), &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
}

}  // namespace

// Exits with 2 for bad arguments, 1 when an exception stops the service, and 0 after a stop
// signal.
int main(int argc, char* argv[]) {
    // These start as null because the option parser leaves the variable of an absent option
    // untouched, and the tests below read null as not given.
    char* envFile = nullptr;
    char* nodeProfile = nullptr;
    char* siteDownWhile = nullptr;
    GOptionEntry entries[] = {
        {"env-file", 0, 0, G_OPTION_ARG_FILENAME, &envFile, "Also write the QEL_* variables to PATH", "PATH"},
        {"node-profile", 0, 0, G_OPTION_ARG_FILENAME, &nodeProfile,
         "Serve this OpenVPN profile as the demo node instead of starting one", "FILE"},
        {"site-down-while", 0, 0, G_OPTION_ARG_FILENAME, &siteDownWhile,
         "Answer every web page with 503 while FILE exists (tests)", "FILE"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    qel::GPtr<GOptionContext, g_option_context_free> options(g_option_context_new("- the TAVRIO QEL demo service"));
    g_option_context_add_main_entries(options.get(), entries, nullptr);
    GError* error = nullptr;
    if (!g_option_context_parse(options.get(), &argc, &argv, &error)) {
        std::fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
        return 2;
    }
    // The parser allocated these strings; the owners free them when main returns, while the raw
    // pointers stay usable below.
    qel::GCharPtr envFileOwned(envFile), nodeProfileOwned(nodeProfile), siteDownOwned(siteDownWhile);

    try {
        qel::demo::DemoService::Options demoOptions;
        if (nodeProfile) demoOptions.nodeProfile = readFile(nodeProfile);
        if (siteDownWhile) demoOptions.siteDownWhile = siteDownWhile;
        // Built inside the try block, so a failure to start is also reported as one line on
        // standard error.
        qel::demo::DemoService demo(demoOptions);
        const auto env = demo.environment();
        // Written before "Ready." is printed, so whoever waits for that line finds the file
        // complete.
        if (envFile) writeEnvFile(envFile, env);

        std::printf("TAVRIO QEL demo service on 127.0.0.1\n");
        std::printf("Sign in with\n  user name: %s\n  password:  %s\n", demo.world().demoUser().c_str(),
                    demo.world().demoPassword().c_str());
        std::printf("The app finds it with this environment:\n");
        for (auto& [name, value] : env) std::printf("%s=%s\n", name.c_str(), value.c_str());
        std::printf("Ready.\n");
        // Output to a pipe is buffered in blocks; without the flush a program waiting for "Ready."
        // would see nothing while the loop runs.
        std::fflush(stdout);

        qel::GPtr<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
        // The loop pointer is passed without a reference of its own, which works because loop
        // outlives g_main_loop_run, the call that dispatches these sources.
        g_unix_signal_add(SIGTERM, stopOnSignal, loop.get());
        g_unix_signal_add(SIGINT, stopOnSignal, loop.get());
        g_main_loop_run(loop.get());
        // Reached only after a signal has ended the loop, while demo still exists.
        demo.stopNode();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrio-qel-demo-service: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Processes, files and HTTP against real programs, a real file system and a
// real HTTP server on 127.0.0.1.

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <string>

#include "core/async.h"
#include "core/files.h"
#include "core/http.h"
#include "core/process.h"
#include "support/loop.h"

using namespace qel;

namespace {

// g_mkdtemp fills in the template in place and returns that same array, so the path is copied into
// a string before the array goes away. The directory is made with mode 0700, which the permission
// checks below count on.
std::string tempPath() {
    char tmpl[] = "/tmp/qel-core-XXXXXX";
    return g_mkdtemp(tmpl);
}

}  // namespace

TEST(Process, ExitStatusAndOutput) {
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string out, err;
    };
    // A child ended by a signal has no exit code of its own and is reported as -1.
    for (const auto& c : std::vector<Case>{
             {{"sh", "-c", "printf hi; printf oops >&2; exit 3"}, 3, "hi", "oops"},
             {{"true"}, 0, "", ""},
             {{"sh", "-c", "kill -9 $$"}, -1, "", ""},
         }) {
        auto r = test::runTask(runProcess(c.argv));
        EXPECT_EQ(r.exitStatus, c.status) << c.argv.back();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Process, MissingProgramThrows) {
    // A program that cannot be started is an exception, not a result with a non-zero status.
    EXPECT_THROW(test::runTask(runProcess({"/nonexistent/program"})), GErrorException);
}

TEST(Process, TimeLimitKillsTheChild) {
    auto start = g_get_monotonic_time();
    EXPECT_THROW(test::runTask(runProcess({"sleep", "30"}, {.timeoutMs = 200})), TimeoutError);
    // Far below the 30 seconds of the sleep, so a run that waited for the child to end by itself
    // fails here.
    EXPECT_LT(g_get_monotonic_time() - start, 5'000'000);
    // The child is gone: no sleep 30 of ours is left.
    auto left = test::runTask(runProcess({"sh", "-c", "pgrep -P " + std::to_string(getpid()) + " -x sleep || true"}));
    // The search covers only children of this test process, so a sleep started by someone else
    // does not count. pgrep fails when it finds nothing, which the "|| true" hides; the empty
    // output is the answer.
    EXPECT_EQ(left.out, "");
}

TEST(Files, AtomicWriteIsPrivateAndReplacesWhole) {
    auto dir = tempPath();
    auto path = dir + "/nested/deeper/file.json";
    // A file that is not there reads as no value, not as an error or an empty text.
    EXPECT_EQ(test::runTask(readFile(path)), std::nullopt);
    test::runTask(writeFileAtomic(path, "first version, longer"));
    EXPECT_EQ(test::runTask(readFile(path)), std::optional<std::string>("first version, longer"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The directories it had to make are the user's alone.
    for (const auto& made : {dir, dir + "/nested", dir + "/nested/deeper"}) {
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }

    chmod(path.c_str(), 0644);
    // Shorter than the first text on purpose of the check: writing over the old bytes without
    // truncating would leave "secondversion, longer".
    test::runTask(writeFileAtomic(path, "second"));
    EXPECT_EQ(test::runTask(readFile(path)), std::optional<std::string>("second"));
    // No temporary file is left beside it.
    auto listing = test::runTask(runProcess({"ls", "-A", dir + "/nested/deeper"}));
    EXPECT_EQ(listing.out, "file.json\n");
}

TEST(Files, OverlappingWritesLeaveOneWholeVersion) {
    // Even the first write of a file that does not exist yet goes through a
    // rename: versions of different sizes written at once never mix.
    auto path = tempPath() + "/cache.json";
    std::vector<Future<void>> writes;
    // Length and letter both follow from i: the first version is 300000 times 'a', the last 90000
    // times 'h'.
    for (int i = 0; i < 8; ++i)
        writes.push_back(share(writeFileAtomic(path, std::string(300000 - i * 30000, char('a' + i)))));
    ASSERT_TRUE(test::runUntil([&] {
        for (auto& w : writes)
            if (!w.done()) return false;
        return true;
    }));
    auto text = test::runTask(readFile(path));
    ASSERT_TRUE(text && !text->empty());
    // Which write wins is not fixed, so the first letter tells which version to expect: 'c' gives
    // i = 2 and so exactly 240000 letters. A mix would differ in a letter or in the length.
    int i = (*text)[0] - 'a';
    EXPECT_EQ(*text, std::string(300000 - i * 30000, char('a' + i)));
}

TEST(Files, WriteIntoAFileInsteadOfADirectoryFails) {
    auto dir = tempPath();
    test::runTask(writeFileAtomic(dir + "/plain", "x"));
    EXPECT_THROW(test::runTask(writeFileAtomic(dir + "/plain/child", "y")), GErrorException);
}

namespace {

// A one-route server on 127.0.0.1 for the HTTP helper.
struct Server {
    // The handler gets the address of this object as its data, so a Server has to stay where it
    // was built while it serves. Requests are answered from the main loop of the test's own
    // thread, so the last* fields need no lock.
    GObjectPtr<SoupServer> server = adopt(soup_server_new(nullptr, nullptr));
    std::string base;
    std::string lastBody, lastMethod, lastType;
    int delayMs = 0;

    Server() {
        soup_server_add_handler(
            server.get(), nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
                auto* self = static_cast<Server*>(data);
                self->lastMethod = soup_server_message_get_method(msg);
                auto* body = soup_server_message_get_request_body(msg);
                // A request without a body may come with a null data pointer.
                self->lastBody.assign(body->data ? body->data : "", body->length);
                auto* ct = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Content-Type");
                self->lastType = ct ? ct : "";
                std::string p = path;
                if (p == "/latin1") {
                    soup_server_message_set_status(msg, 200, nullptr);
                    // The byte e9 is é in Latin-1 but not valid UTF-8 at this place, so the two
                    // decodings cannot be confused.
                    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, "caf\xe9", 4);
                } else if (p == "/json") {
                    soup_server_message_set_status(msg, 201, nullptr);
                    // The length counts bytes, not characters: é takes two, which makes 10.
                    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, "{\"a\":\"\xc3\xa9\"}",
                                                     10);
                } else if (p == "/declared") {
                    soup_server_message_set_status(msg, 200, nullptr);
                    soup_server_message_set_response(msg, "text/plain; charset=ISO-8859-5", SOUP_MEMORY_COPY, "\xb0",
                                                     1);
                } else if (p == "/slow") {
                    // Holds the reply back without blocking the loop, which the client in the same
                    // process needs as well; the timeout sets the status and lets it go.
                    soup_server_message_pause(msg);
                    g_timeout_add(
                        self->delayMs,
                        [](gpointer m) -> gboolean {
                            auto* msg = static_cast<SoupServerMessage*>(m);
                            soup_server_message_set_status(msg, 200, nullptr);
                            soup_server_message_unpause(msg);
                            return G_SOURCE_REMOVE;
                        },
                        msg);
                } else {
                    soup_server_message_set_status(msg, 404, nullptr);
                }
            },
            this, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system choose a free port; the address is then read back from the
        // server.
        soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        throwIfError(error);
        GSList* uris = soup_server_get_uris(server.get());
        GCharPtr text(g_uri_to_string(static_cast<GUri*>(uris->data)));
        base = text.get();
        // Tests append paths that start with a slash, and the handler compares paths exactly, so
        // "//json" would end in the 404 branch.
        if (base.back() == '/') base.pop_back();
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
};

}  // namespace

TEST(Http, DecodesByCharsetRules) {
    Server s;
    auto latin = test::runTask(httpSend({.url = s.base + "/latin1"}));
    EXPECT_EQ(latin.status, 200u);
    EXPECT_EQ(latin.mediaType, "text/html");
    EXPECT_EQ(latin.text(), "caf\xc3\xa9");  // Latin-1 when no charset and not JSON

    auto json = test::runTask(httpSend({.url = s.base + "/json"}));
    EXPECT_EQ(json.status, 201u);
    EXPECT_TRUE(json.isJson());
    EXPECT_EQ(json.text(), "{\"a\":\"\xc3\xa9\"}");  // UTF-8 for JSON without charset

    auto declared = test::runTask(httpSend({.url = s.base + "/declared"}));
    EXPECT_EQ(declared.charset, "ISO-8859-5");
    // In ISO-8859-5 the byte b0 is U+0410, in UTF-8 d0 90. The Latin-1 fallback would have given
    // c2 b0, so this shows that the declared charset is used.
    EXPECT_EQ(declared.text(), "\xd0\x90");  // Cyrillic A

    // An HTTP error status is still a reply; only a failure to get one throws.
    EXPECT_EQ(test::runTask(httpSend({.url = s.base + "/missing"})).status, 404u);
}

TEST(Http, SendsBodyWithPlainJsonType) {
    Server s;
    test::runTask(httpSend({.method = "POST", .url = s.base + "/json", .body = std::string("{\"k\":\"v\"}")}));
    EXPECT_EQ(s.lastMethod, "POST");
    EXPECT_EQ(s.lastBody, "{\"k\":\"v\"}");
    // The request sets no type itself, and the comparison is exact: a charset parameter behind it
    // would fail.
    EXPECT_EQ(s.lastType, "application/json");
}

TEST(Http, NetworkFailuresAndTimeLimit) {
    // A port with nobody listening.
    Server s;
    std::string refused = s.base;
    // Replacing the server drops the old one and its listening socket, while the saved address
    // still names the port that is now closed.
    s.server = adopt(soup_server_new(nullptr, nullptr));
    EXPECT_THROW(test::runTask(httpSend({.url = refused + "/json"})), NetworkError);
    EXPECT_THROW(test::runTask(httpSend({.url = "not a url"})), NetworkError);

    Server slow;
    slow.delayMs = 800;
    auto start = g_get_monotonic_time();
    EXPECT_THROW(test::runTask(httpSend({.url = slow.base + "/slow", .timeoutMs = 200})), TimeoutError);
    // The answer is due after 800 ms, so ending before 700 ms shows that the limit of 200 ms ended
    // the wait.
    EXPECT_LT(g_get_monotonic_time() - start, 700'000);
    test::runFor(900);  // let the server finish the abandoned answer
    // The handler reads the delay when a request arrives, so the change applies to the next one.
    slow.delayMs = 10;
    EXPECT_EQ(test::runTask(httpSend({.url = slow.base + "/slow", .timeoutMs = 2000})).status, 200u);
}

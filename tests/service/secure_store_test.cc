// The token store against the real keyring daemon that scripts/test starts on
// a private session bus, and in file mode when the probe fails.

#include "service/secure_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/gobject_ptr.h"
#include "service/secure_file.h"
#include "support/loop.h"
#include "support/service_env.h"

using namespace qel;

namespace {

SecureStore& store() { return SecureStore::instance(); }

// Drives the asynchronous read to its end on the test's loop. The tests take nullopt to mean that
// the file does not exist, which differs from an empty file.
std::optional<std::string> slurp(const std::string& path) { return test::runTask(readFile(path)); }

// Creates the parent directories first, because an ofstream does not make them. The path must
// contain a slash: the part before the last one is what gets created. Old content is dropped, so
// each call leaves exactly this text.
void put(const std::string& path, const std::string& text) {
    g_mkdir_with_parents(path.substr(0, path.rfind('/')).c_str(), 0700);
    std::ofstream(path, std::ios::trunc) << text;
}

// Keeps the permission bits alone, without the file type. A path that cannot be examined gives 0,
// which no mode expected in these tests equals.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// A file that does not exist gives an empty vector, so a log that no program ever wrote to reads
// as "no calls".
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A key of this test process only: the keyring daemon is shared by every
// test of the run.
std::string uniqueKey(const char* name) { return std::string(name) + "-" + std::to_string(getpid()); }

// File mode: ServiceEnv puts a "dbus-send" that exits 1 first on PATH.
class SecureStoreFile : public ::testing::Test {
protected:
    test::ServiceEnv env;
    // Declared after env, because its initialiser calls env and members are built in the order of
    // their declaration.
    std::string file = env.secureFile();
};

// Keyring mode: the real "dbus-send" and the real daemon; the data directory
// is still private, to show that the file is left alone.
class SecureStoreKeyring : public ::testing::Test {
protected:
    // The order matters: the failing script has to go before the store restarts, so that the new
    // run's probe finds the real dbus-send further along PATH. A fatal assertion in here makes
    // googletest skip the test body, so no keyring test runs by mistake in file mode.
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "needs the session bus and keyring of scripts/test";
        unlink((env.binDir() + "/dbus-send").c_str());
        env.restartStore();
        ASSERT_TRUE(test::runTask(SecureStore::useKeyring())) << "no Secret Service answered the probe";
    }
    test::ServiceEnv env;
};

}  // namespace

TEST_F(SecureStoreKeyring, StoresReadsAndDeletes) {
    auto key = uniqueKey("token");
    EXPECT_EQ(test::runTask(store().read(key)), std::nullopt);
    test::runTask(store().write(key, "first"));
    // Replaces the first value. The accent and the quotes show that text comes back from the
    // keyring without change.
    test::runTask(store().write(key, "s\u00e9cond \"value\""));
    EXPECT_EQ(test::runTask(store().read(key)), std::optional<std::string>("s\u00e9cond \"value\""));

    // A new run of the program sees it too.
    env.restartStore();
    EXPECT_EQ(test::runTask(store().read(key)), std::optional<std::string>("s\u00e9cond \"value\""));

    test::runTask(store().remove(key));
    EXPECT_EQ(test::runTask(store().read(key)), std::nullopt);
    test::runTask(store().remove(key));  // absent: no error
    // The file was never created, so neither the writes nor the removals fell through to file
    // mode.
    EXPECT_EQ(slurp(env.secureFile()), std::nullopt);
}

TEST_F(SecureStoreKeyring, IgnoresAnOldTokenFile) {
    auto key = uniqueKey("token");
    // The raw strings join up to one JSON object, {"token-<pid>":"from-an-old-run"}, under the
    // same key that is asked of the keyring below.
    const std::string old = R"({")" + key + R"(":"from-an-old-run"})";
    put(env.secureFile(), old);
    // The file does hold this key, so nullopt shows that keyring mode neither reads the file nor
    // takes its values over.
    EXPECT_EQ(test::runTask(store().read(key)), std::nullopt);
    test::runTask(store().write(key, "in-keyring"));
    EXPECT_EQ(test::runTask(store().read(key)), std::optional<std::string>("in-keyring"));
    EXPECT_EQ(slurp(env.secureFile()), std::optional<std::string>(old));
    // The daemon outlives this test, so the entry is taken out again.
    test::runTask(store().remove(key));
}

TEST_F(SecureStoreFile, ProbeRunsDbusSendWithItsArgumentsOnceForConcurrentCallers) {
    auto log = env.binDir() + "/probe.log";
    // The script logs its arguments, then sleeps, so that the probe is still running when the
    // later callers arrive. Its exit status 1 selects file mode.
    env.writeProgram("dbus-send", "echo \"$*\" >> '" + log + "'\nsleep 0.3\nexit 1");
    env.restartStore();

    std::vector<Future<std::optional<std::string>>> reads;
    // Three reads and the write below make four callers that all need the decision while there is
    // none yet.
    for (int i = 0; i < 3; ++i) reads.push_back(share(store().read("token")));
    auto written = share(store().write("real_ip", "10.0.0.1"));
    ASSERT_TRUE(test::runUntil([&] { return written.done() && reads.back().done(); }));
    written.get();
    for (auto& r : reads) EXPECT_EQ(r.get(), std::nullopt);

    // One line for four callers: they waited for the same process. The reply timeout of 5000 ms is
    // shorter than the seven seconds after which the next test sees the store give up, so
    // dbus-send has time to report a silent daemon itself.
    EXPECT_EQ(lines(log), (std::vector<std::string>{"--session --print-reply --reply-timeout=5000 "
                                                    "--dest=org.freedesktop.secrets /org/freedesktop/secrets "
                                                    "org.freedesktop.DBus.Peer.Ping"}));
    // Later operations use the decision without probing again.
    test::runTask(store().read("real_ip"));
    EXPECT_EQ(lines(log).size(), 1u);
    EXPECT_EQ(slurp(file), std::optional<std::string>(R"({"real_ip":"10.0.0.1"})"));
}

TEST_F(SecureStoreFile, ProbeThatNeverEndsGivesUpAfterSevenSeconds) {
    // With exec the sleep is the spawned process itself. As a child of the shell it could live on
    // after the shell was killed.
    env.writeProgram("dbus-send", "exec sleep 30");
    env.restartStore();
    VirtualClock clock;
    Clock::install(&clock);
    auto mode = share(SecureStore::useKeyring());
    // Real time, to let the probe start and set its timer before the virtual clock moves.
    test::runFor(200);
    // One millisecond short of 7000, so the pair of advances pins the limit exactly.
    clock.advance(6999);
    test::runFor(200);
    EXPECT_FALSE(mode.done());
    clock.advance(1);
    // The 5000 ms here are real time, well below the script's 30 seconds, so the decision cannot
    // come from the script ending by itself.
    ASSERT_TRUE(test::runUntil([&] { return mode.done(); }, 5000));
    // Taken out before the local clock goes out of scope, since the program holds a pointer to it.
    Clock::install(nullptr);
    EXPECT_FALSE(mode.get());
}

TEST_F(SecureStoreFile, ExitStatusZeroMeansKeyring) {
    // The script prints nothing, so the exit status alone makes the decision.
    env.writeProgram("dbus-send", "exit 0");
    env.restartStore();
    EXPECT_TRUE(test::runTask(SecureStore::useKeyring()));
    env.writeProgram("dbus-send", "exit 1");
    // Decided once per run.
    EXPECT_TRUE(test::runTask(SecureStore::useKeyring()));
}

TEST_F(SecureStoreFile, NoSessionBusAtAll) {
    // The real dbus-send, with nowhere to connect. Without a display too:
    // otherwise it would start a bus of its own through X11 autolaunch.
    unlink((env.binDir() + "/dbus-send").c_str());
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_unsetenv("DISPLAY");
    // Restarted after the environment was changed, so that the probe of the new run sees no bus.
    env.restartStore();
    test::runTask(store().write("token", "t1"));
    EXPECT_FALSE(test::runTask(SecureStore::useKeyring()));
    EXPECT_EQ(slurp(file), std::optional<std::string>(R"({"token":"t1"})"));
}

TEST_F(SecureStoreFile, TokenSurvivesARestartInFirstStoredOrder) {
    test::runTask(store().write("token", "abc"));
    test::runTask(store().write("real_ip", "1.2.3.4"));
    // Writing token again changes its value but not its place: it stays ahead of real_ip in the
    // file checked below.
    test::runTask(store().write("token", "d\u00e9f \"q\""));
    env.restartStore();
    EXPECT_EQ(test::runTask(store().read("token")), std::optional<std::string>("d\u00e9f \"q\""));
    // The accented letter is stored as plain UTF-8 and the quotes are escaped with a backslash.
    EXPECT_EQ(slurp(file), std::optional<std::string>("{\"token\":\"d\u00e9f \\\"q\\\"\",\"real_ip\":\"1.2.3.4\"}"));

    test::runTask(store().remove("token"));
    EXPECT_EQ(test::runTask(store().read("token")), std::nullopt);
    EXPECT_EQ(slurp(file), std::optional<std::string>(R"({"real_ip":"1.2.3.4"})"));
}

TEST_F(SecureStoreFile, ConcurrentWritesOfDifferentKeysBothStay) {
    // Both keys live in one JSON object. If the two writes overlapped, each could start from the
    // empty file and the later one would drop the other's key. The expected order also shows that
    // they take effect in the order they were started.
    auto a = share(store().write("token", "t"));
    auto b = share(store().write("real_ip", "9.9.9.9"));
    ASSERT_TRUE(test::runUntil([&] { return a.done() && b.done(); }));
    a.get();
    b.get();
    EXPECT_EQ(slurp(file), std::optional<std::string>(R"({"token":"t","real_ip":"9.9.9.9"})"));
}

TEST_F(SecureStoreFile, UnreadableContentGivesNothingAndTheNextWriteReplacesIt) {
    struct Case {
        const char* content;
        std::optional<std::string> token;
    };
    // Broken JSON, a top level that is not an object, an empty file and bytes that are not UTF-8
    // all read as no token. A number or a boolean is given back in its text form, so 5 becomes
    // "5".
    for (const auto& c : std::vector<Case>{{"{broken", std::nullopt},
                                           {R"(["token","x"])", std::nullopt},
                                           {R"("token")", std::nullopt},
                                           {"", std::nullopt},
                                           {"\xff\xfe{}", std::nullopt},
                                           {R"({"token":5,"real_ip":null})", "5"},
                                           {R"({"token":true})", "true"}}) {
        // The store is not restarted between cases, so each read has to look at the file again
        // instead of using remembered content.
        put(file, c.content);
        EXPECT_EQ(test::runTask(store().read("token")), c.token) << c.content;
    }
    // Valid JSON, but not an object: the write starts from an empty object and keeps none of the
    // array.
    put(file, "[1,2,3]");
    test::runTask(store().write("real_ip", "8.8.8.8"));
    EXPECT_EQ(slurp(file), std::optional<std::string>(R"({"real_ip":"8.8.8.8"})"));
}

TEST_F(SecureStoreFile, DataDirectoryFromTheEnvironment) {
    auto home = env.dataHome() + "/home";
    // HOME points below the private data directory, so the fallback path tested further down stays
    // away from the real home.
    g_setenv("HOME", home.c_str(), TRUE);

    auto custom = env.dataHome() + "/custom";
    g_setenv("XDG_DATA_HOME", custom.c_str(), TRUE);
    // Neither the directory nor its parent exists yet; the write creates them. It also follows the
    // changed variable without a restart of the store.
    test::runTask(store().write("token", "in-custom"));
    EXPECT_EQ(slurp(custom + "/tavrio/secure.json"), std::optional<std::string>(R"({"token":"in-custom"})"));

    // An empty XDG_DATA_HOME counts as unset, so the path falls back to .local/share below HOME.
    g_setenv("XDG_DATA_HOME", "", TRUE);
    EXPECT_EQ(SecureFile::path(), home + "/.local/share/tavrio/secure.json");
    test::runTask(store().write("token", "in-home"));
    EXPECT_EQ(slurp(home + "/.local/share/tavrio/secure.json"), std::optional<std::string>(R"({"token":"in-home"})"));

    g_unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(SecureFile::path(), home + "/.local/share/tavrio/secure.json");
}

TEST_F(SecureStoreFile, ModesAreClosedOnEveryWriteWithoutAProcessAndDeleteOfAMissingKeyWritesNothing) {
    // A chmod first on PATH that reports any call: the modes are set in
    // the program itself.
    auto log = env.binDir() + "/chmod.log";
    // After logging, the script hands over to the real chmod, so a call would still do its work
    // and show up only in the log.
    env.writeProgram("chmod", "echo \"$*\" >> '" + log + "'\nexec /bin/chmod \"$@\"");
    auto dir = env.dataHome() + "/tavrio";
    put(file, R"({"real_ip":"1.1.1.1"})");
    ::chmod(dir.c_str(), 0755);
    ::chmod(file.c_str(), 0666);

    // A umask that takes the owner's write bit: the file's mode is set
    // after it is written, not left to its creation.
    const mode_t umaskBefore = ::umask(0277);
    test::runTask(store().write("token", "t"));
    ::umask(umaskBefore);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    ::chmod(dir.c_str(), 0755);
    // The directory was just opened to 0755 as a marker: any write would close it to 0700 again,
    // so an unchanged mode shows that nothing was written.
    test::runTask(store().remove("not-there"));
    EXPECT_EQ(modeOf(dir), 0755u);
    EXPECT_EQ(slurp(file), std::optional<std::string>(R"({"real_ip":"1.1.1.1","token":"t"})"));

    // Removing a key that exists rewrites the file, and so closes the directory like any other
    // write.
    test::runTask(store().remove("token"));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_TRUE(lines(log).empty());
}

TEST_F(SecureStoreFile, WriteFailuresReachTheCallerAndReadsStillWork) {
    // The data directory is a plain file: the directory cannot be made.
    auto blocked = env.dataHome() + "/blocked";
    put(blocked, "x");
    g_setenv("XDG_DATA_HOME", blocked.c_str(), TRUE);
    EXPECT_THROW(test::runTask(store().write("token", "t")), GErrorException);
    // The same unusable directory that makes a write throw makes a read answer "no token".
    EXPECT_EQ(test::runTask(store().read("token")), std::nullopt);
    // A failed write does not block the writes after it.
    g_setenv("XDG_DATA_HOME", env.dataHome().c_str(), TRUE);
    test::runTask(store().write("token", "t2"));
    EXPECT_EQ(test::runTask(store().read("token")), std::optional<std::string>("t2"));
}

// Run in a child process by the test below: writes tokens until killed.
TEST(SecureStoreChild, WritesUntilKilled) {
    // The loop below has no end, so an ordinary run of the test program must skip this test.
    if (!std::getenv("QEL_TEST_WRITE_FOREVER")) GTEST_SKIP() << "only as the child of KilledWriterLosesNothing";
    std::string big(20000, 'x');
    // Even rounds write 20000 characters and odd rounds a few. A file cut short, or a short text
    // over the remains of a long one, would not parse as JSON.
    for (int i = 0;; ++i) test::runTask(store().write("token", i % 2 ? "short-" + std::to_string(i) : big));
}

TEST_F(SecureStoreFile, KilledWriterLosesNothing) {
    test::runTask(store().write("token", "the-old-token"));
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    g_setenv("QEL_TEST_WRITE_FOREVER", "1", TRUE);
    for (int round = 0; round < 6; ++round) {
        // The child test has no fixture, so it finds its data directory and PATH in the
        // environment it inherits, and writes to this test's file.
        const char* argv[] = {exe, "--gtest_filter=SecureStoreChild.WritesUntilKilled", nullptr};
        GError* error = nullptr;
        auto child = adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error));
        throwIfError(error);
        // The child lives 150, 220, 290, 360, 430 and 500 ms, so the kills fall at different
        // points of its writing.
        test::runFor(150 + 70 * round);
        g_subprocess_force_exit(child.get());
        // Waits until the child is really gone, so that nothing writes while the file is checked.
        g_subprocess_wait(child.get(), nullptr, nullptr);

        auto text = slurp(file);
        ASSERT_TRUE(text);
        auto parsed = parseJson(*text);
        ASSERT_TRUE(parsed && parsed->is_object()) << "round " << round << ": " << text->substr(0, 80);
        auto token = textForm(*parsed, "token");
        // Depending on when the kill came, the file holds the token from before or either kind of
        // the child's, but always a whole one.
        EXPECT_TRUE(token == "the-old-token" || token == std::string(20000, 'x') || token.starts_with("short-"))
            << token.substr(0, 40);
        EXPECT_EQ(modeOf(file), 0600u);
    }
    g_unsetenv("QEL_TEST_WRITE_FOREVER");
}

/*
 * Replaces GIO's default resolver with a GObject subclass whose asynchronous by-name lookup
 * follows a script. A lookup is noted, then either answered from the script at once or parked, to
 * be ended later by its cancellable, by answerPending() or by the destructor. The GObject
 * callbacks and the FakeResolver methods meet in one process-wide Script, so only one FakeResolver
 * may live at a time.
 */
#include "fake_resolver.h"

#include <gio/gio.h>

#include <map>
#include <optional>

#include "core/gobject_ptr.h"

namespace qel::test {

namespace {

// A name has three states: absent fails as not found, present without a value hangs, present with
// a list resolves.
struct Script {
    // Addresses to answer with; none means "never answer".
    std::map<std::string, std::optional<std::vector<std::string>>> names;
    std::vector<std::string> asked;
    bool hold = false;
    int cancellations = 0;
    // Holds a reference to each waiting task. A cancelled one can stay listed; claim() keeps it
    // from being returned again.
    std::vector<GObjectPtr<GTask>> parked;
};

Script& script() {
    static Script s;
    return s;
}

// A task may be returned only once: by its answer or by its cancellation.
bool claim(GTask* task) {
    if (g_object_get_data(G_OBJECT(task), "qel-returned")) return false;
    g_object_set_data(G_OBJECT(task), "qel-returned", GINT_TO_POINTER(1));
    return true;
}

const char* hostOf(GTask* task) { return static_cast<const char*>(g_task_get_task_data(task)); }

bool hangs(GTask* task) {
    auto it = script().names.find(hostOf(task));
    return it != script().names.end() && !it->second;
}

// Returns the task exactly once. The script is read now and not when the lookup began, so a parked
// lookup gets the addresses set since. Callers must rule out hangs() first, because the optional
// is dereferenced below.
void answer(GTask* task) {
    if (!claim(task)) return;
    if (g_task_return_error_if_cancelled(task)) return;
    auto it = script().names.find(hostOf(task));
    if (it == script().names.end()) {
        g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "No such host: %s", hostOf(task));
        return;
    }
    GList* list = nullptr;
    // Addresses must be numeric text: g_inet_address_new_from_string gives null for anything else.
    for (const auto& text : *it->second) list = g_list_append(list, g_inet_address_new_from_string(text.c_str()));
    g_task_return_pointer(task, list, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
}

// Keeps the task until something ends it. The handler holds its own reference to the task, and
// runs at once if the cancellable is already cancelled. Only cancellations that end a lookup here
// are counted.
void park(GTask* task, GCancellable* cancellable) {
    if (cancellable) {
        g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer t) {
                                  if (!claim(G_TASK(t))) return;
                                  ++script().cancellations;
                                  g_task_return_error_if_cancelled(G_TASK(t));
                              }),
                              g_object_ref(task), g_object_unref);
    }
    script().parked.push_back(GObjectPtr<GTask>::ref(task));
}

}  // namespace

}  // namespace qel::test

extern "C" {

typedef struct {
    GResolver parent;
} QelFakeResolver;

typedef struct {
    GResolverClass parent_class;
} QelFakeResolverClass;

G_DEFINE_TYPE(QelFakeResolver, qel_fake_resolver, G_TYPE_RESOLVER)

static void qel_fake_resolver_init(QelFakeResolver*) {}

// The host name is copied because the caller's string need not outlive this call. The name is
// noted before the outcome is chosen, so repeated, unknown and hanging names are listed too.
static void fakeLookupAsync(GResolver* resolver, const gchar* hostname, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data) {
    using namespace qel::test;
    auto task = qel::adopt(g_task_new(resolver, cancellable, callback, data));
    g_task_set_task_data(task.get(), g_strdup(hostname), g_free);
    script().asked.emplace_back(hostname);
    if (script().hold || hangs(task.get()))
        park(task.get(), cancellable);
    else
        answer(task.get());
}

// Passes ownership of the address list to the caller, or sets the task's error and returns null.
static GList* fakeLookupFinish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

// Only the asynchronous by-name pair is replaced; other kinds of lookup are not scripted.
static void qel_fake_resolver_class_init(QelFakeResolverClass* klass) {
    auto* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name_async = fakeLookupAsync;
    resolver->lookup_by_name_finish = fakeLookupFinish;
}

}  // extern "C"

namespace qel::test {

namespace {
GObjectPtr<GResolver>& previous() {
    static GObjectPtr<GResolver> p;
    return p;
}
}  // namespace

FakeResolver::FakeResolver() {
    // Starts from an empty script, so names and counts from an earlier FakeResolver do not carry
    // over.
    script() = Script{};
    previous() = adopt(g_resolver_get_default());
    auto fake = adopt(static_cast<GResolver*>(g_object_new(qel_fake_resolver_get_type(), nullptr)));
    g_resolver_set_default(fake.get());
}

FakeResolver::~FakeResolver() {
    // Lookups still waiting end as failed, so no caller waits forever.
    for (auto& task : std::exchange(script().parked, {})) {
        if (claim(task.get()))
            g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "The test resolver went away");
    }
    g_resolver_set_default(previous().get());
    previous() = {};
}

void FakeResolver::resolve(const std::string& name, std::vector<std::string> addresses) {
    script().names[name] = std::move(addresses);
}

void FakeResolver::hang(const std::string& name) { script().names[name] = std::nullopt; }

// Affects new lookups only: hold(false) leaves parked ones waiting until answerPending().
void FakeResolver::hold(bool held) { script().hold = held; }

void FakeResolver::answerPending() {
    // The list is detached first because returning a task may run its callback at once, and that
    // may park a new lookup. Hanging tasks are appended afterwards, which keeps such newcomers.
    std::vector<GObjectPtr<GTask>> still;
    for (auto& task : std::exchange(script().parked, {})) {
        if (hangs(task.get()))
            still.push_back(task);
        else
            answer(task.get());
    }
    for (auto& task : still) script().parked.push_back(task);
}

const std::vector<std::string>& FakeResolver::asked() const { return script().asked; }

int FakeResolver::cancellations() const { return script().cancellations; }

}  // namespace qel::test

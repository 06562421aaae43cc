/*
 * Replaces GIO's default resolver with a GObject subclass that answers from a table in memory.
 * Constructing a FakeResolver empties the table and installs the subclass, and resolve and hang
 * fill it; a lookup then records the name and completes its task from the entry it finds. The
 * table and the replaced resolver are kept once per process, so one FakeResolver must be gone
 * before the next is made, or the original resolver is not put back.
 */
#include "fake_resolver.h"

#include <gio/gio.h>

#include <map>
#include <optional>

#include "core/gobject_ptr.h"

namespace qel::test {

namespace {

struct Script {
    // Addresses to answer with; none means "never answer".
    std::map<std::string, std::optional<std::vector<std::string>>> names;
    std::vector<std::string> asked;
};

Script& script() {
    static Script s;
    return s;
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

static void fakeLookupAsync(GResolver* resolver, const gchar* hostname, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data) {
    using qel::test::script;
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    script().asked.emplace_back(hostname);
    auto it = script().names.find(hostname);
    // No entry at all means not found, while an entry that holds no list means a lookup that
    // hangs.
    if (it == script().names.end()) {
        g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "No such host: %s", hostname);
        g_object_unref(task);
        return;
    }
    if (!it->second) {
        // Held until cancelled, as a resolver whose server never replies.
        if (!cancellable) {
            g_object_unref(task);
            return;
        }
        // The handler takes over the task's reference, hence no unref on this path. A cancellable
        // that is already cancelled runs it at once.
        g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer t) {
                                  g_task_return_new_error(G_TASK(t), G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                                          "Operation was cancelled");
                              }),
                              task, g_object_unref);
        return;
    }
    GList* list = nullptr;
    // Appending keeps the scripted order. Each text must be a numeric address, as a host name
    // would give a null entry.
    for (const auto& text : *it->second) list = g_list_append(list, g_inet_address_new_from_string(text.c_str()));
    g_task_return_pointer(task, list, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    g_object_unref(task);
}

static GList* fakeLookupFinish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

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
    script() = Script{};
    // Read before the fake is installed, or the fake would be saved as its own predecessor.
    previous() = adopt(g_resolver_get_default());
    auto fake = adopt(static_cast<GResolver*>(g_object_new(qel_fake_resolver_get_type(), nullptr)));
    // GIO takes a reference of its own, so the fake outlives this scope.
    g_resolver_set_default(fake.get());
}

FakeResolver::~FakeResolver() {
    g_resolver_set_default(previous().get());
    previous() = {};
}

void FakeResolver::resolve(const std::string& name, std::vector<std::string> addresses) {
    script().names[name] = std::move(addresses);
}

void FakeResolver::hang(const std::string& name) { script().names[name] = std::nullopt; }

const std::vector<std::string>& FakeResolver::asked() const { return script().asked; }

}  // namespace qel::test

/*
 * Answers host lookups from a script instead of DNS, through a GResolver subclass set as GLib's
 * default. The async lookup makes a GTask and either answers it at once or, with hold set, keeps
 * it in held until answerPendingLookups() or a cancellation returns it. Script, counters and held
 * tasks are globals of the process, so they carry over from one test to the next.
 */
#include "test_resolver.h"

#include <gio/gio.h>

#include <vector>

#include "core/gobject_ptr.h"

namespace qel::test {

namespace {

ResolverScript script;
int lookups = 0;
int cancellations = 0;
std::vector<GObjectPtr<GTask>> held;

// A task may be returned only once: by its answer or by its cancellation.
bool claim(GTask* task) {
    // The mark sits on the task itself, so whichever of answer and cancellation comes second finds
    // it and leaves the task alone.
    if (g_object_get_data(G_OBJECT(task), "qel-returned")) return false;
    g_object_set_data(G_OBJECT(task), "qel-returned", GINT_TO_POINTER(1));
    return true;
}

void answer(GTask* task) {
    if (!claim(task)) return;
    if (g_task_return_error_if_cancelled(task)) return;
    auto* host = static_cast<const char*>(g_task_get_task_data(task));
    auto it = script.answers.find(host);
    if (it == script.answers.end()) {
        g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "No such host: %s", host);
        return;
    }
    GList* list = g_list_append(nullptr, g_inet_address_new_from_string(it->second.c_str()));
    // The task owns the list once returned and frees it with g_resolver_free_addresses if no one
    // collects it.
    g_task_return_pointer(task, list, reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
}

}  // namespace

}  // namespace qel::test

extern "C" {

typedef struct {
    GResolver parent;
} QelTestResolver;
typedef struct {
    GResolverClass parent;
} QelTestResolverClass;

G_DEFINE_TYPE(QelTestResolver, qel_test_resolver, G_TYPE_RESOLVER)

static void qel_test_resolver_lookup_by_name_async(GResolver* resolver, const gchar* host, GCancellable* cancellable,
                                                   GAsyncReadyCallback callback, gpointer data) {
    using namespace qel::test;
    ++lookups;
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    g_task_set_task_data(task, g_strdup(host), g_free);
    if (!script.hold) {
        answer(task);
        g_object_unref(task);
        return;
    }
    if (cancellable) {
        // The handler gets its own reference to the task, released by g_object_unref when the
        // connection ends, so the task outlives its place in held.
        g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer t) {
                                  ++cancellations;
                                  if (claim(G_TASK(t))) g_task_return_error_if_cancelled(G_TASK(t));
                              }),
                              g_object_ref(task), g_object_unref);
    }
    held.push_back(qel::adopt(task));
}

static GList* qel_test_resolver_lookup_by_name_finish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

static void qel_test_resolver_class_init(QelTestResolverClass* klass) {
    auto* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name_async = qel_test_resolver_lookup_by_name_async;
    resolver->lookup_by_name_finish = qel_test_resolver_lookup_by_name_finish;
}

static void qel_test_resolver_init(QelTestResolver*) {}

}  // extern "C"

namespace qel::test {

void installTestResolver() {
    auto resolver = adopt(static_cast<GResolver*>(g_object_new(qel_test_resolver_get_type(), nullptr)));
    g_resolver_set_default(resolver.get());
}

ResolverScript& resolverScript() { return script; }
int resolverLookups() { return lookups; }
int resolverCancellations() { return cancellations; }

void answerPendingLookups() {
    // The list is emptied before answering, so a lookup that is held meanwhile joins the new list
    // and does not disturb the loop.
    auto tasks = std::move(held);
    held.clear();
    for (auto& task : tasks) answer(task.get());
}

}  // namespace qel::test

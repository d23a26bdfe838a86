/* Fault injection for the tray tests, loaded with LD_PRELOAD: the tray library's own request for
 * the session bus is answered two seconds late, so that the library learns of the StatusNotifier
 * watcher before it has its bus connection. Every other caller of g_bus_get is served at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef struct {
    GAsyncReadyCallback callback;
    gpointer user_data;
    GAsyncResult *result;
} Late;

static gboolean answer(gpointer data) {
    Late *late = data;
    late->callback(NULL, late->result, late->user_data);
    g_object_unref(late->result);
    g_free(late);
    return G_SOURCE_REMOVE;
}

static void arrived(GObject *source, GAsyncResult *result, gpointer data) {
    (void)source;
    Late *late = data;
    late->result = g_object_ref(result);
    g_timeout_add(2000, answer, late);
}

void g_bus_get(GBusType bus_type, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    static void (*real)(GBusType, GCancellable *, GAsyncReadyCallback, gpointer);
    if (!real) real = (void (*)(GBusType, GCancellable *, GAsyncReadyCallback, gpointer))dlsym(RTLD_NEXT, "g_bus_get");
    Dl_info info;
    if (dladdr(__builtin_return_address(0), &info) && info.dli_fname && strstr(info.dli_fname, "appindicator")) {
        Late *late = g_new0(Late, 1);
        late->callback = callback;
        late->user_data = user_data;
        real(bus_type, cancellable, arrived, late);
        return;
    }
    real(bus_type, cancellable, callback, user_data);
}

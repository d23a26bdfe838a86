// Keep-awake through the session's screensaver service (org.freedesktop.ScreenSaver).
//
// Inhibit answers a cookie that UnInhibit gives back; the session drops the inhibition by itself
// when our bus connection goes, so nothing needs releasing at exit.
#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "gtk/gtk_keep_awake.h"

namespace zelvora::gtk {
namespace {

constexpr const char* kBusName = "org.freedesktop.ScreenSaver";
constexpr const char* kObjectPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
constexpr int kCallTimeoutMs = 2000;

// Consumes the error: the message is copied out before the error is freed.
std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

class SessionKeepAwake final : public platform::KeepAwakeService {
public:
    ~SessionKeepAwake() override {
        if (connection_ != nullptr) g_object_unref(connection_);
    }

    Status set_active(bool on) override {
        // A cookie is held exactly while the inhibition is on, so a repeated request returns at
        // once without a call. Inhibiting twice would overwrite the first cookie and leave nothing
        // to release it with.
        if (on == cookie_.has_value()) return {};
        auto bus = connection();
        if (!bus) return fail(bus.error());
        if (on) {
            auto reply = call(*bus, "Inhibit", g_variant_new("(ss)", "Zelvora", "Carousel is playing"),
                              G_VARIANT_TYPE("(u)"));
            if (!reply) return fail(reply.error());
            guint32 cookie = 0;
            g_variant_get(*reply, "(u)", &cookie);
            g_variant_unref(*reply);
            cookie_ = cookie;
            return {};
        }
        // The cookie is dropped only after the service has accepted it; if the call fails it
        // stays, and the next set_active(false) tries again.
        auto reply = call(*bus, "UnInhibit", g_variant_new("(u)", *cookie_), nullptr);
        if (!reply) return fail(reply.error());
        g_variant_unref(*reply);
        cookie_.reset();
        return {};
    }

private:
    Result<GDBusConnection*> connection() {
        // Connected on first use and kept. A failure leaves the pointer null, so the next call
        // tries to connect again.
        if (connection_ == nullptr) {
            GError* error = nullptr;
            connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (connection_ == nullptr) return fail(take_error(error));
        }
        return connection_;
    }

    // Blocks the calling thread until the reply, an error or the timeout of 2000 ms. The call
    // consumes the floating args, and the caller must unref the reply, even the empty one of
    // UnInhibit.
    static Result<GVariant*> call(GDBusConnection* bus, const char* method, GVariant* args,
                                  const GVariantType* reply_type) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, method,
                                                      args, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                      kCallTimeoutMs, nullptr, &error);
        if (reply == nullptr) return fail(take_error(error));
        return reply;
    }

    GDBusConnection* connection_ = nullptr;
    // The optional, not the number, marks the state, so a cookie of 0 works like any other.
    std::optional<guint32> cookie_;
};

}  // namespace

std::unique_ptr<platform::KeepAwakeService> make_session_keep_awake_service() {
    return std::make_unique<SessionKeepAwake>();
}

}  // namespace zelvora::gtk

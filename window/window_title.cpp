/*
 * Empties the X11 title properties of a window whose native window already exists. WM_NAME is
 * replaced with zero bytes of STRING, and _NET_WM_NAME with zero bytes of UTF8_STRING when both
 * atoms can be interned. Under any other platform plugin, or without a connection, nothing
 * happens.
 */
#include "window/window_title.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb replies are allocated with malloc, so the caller must release them with free.
struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    // A failed request gives a null reply and yields XCB_ATOM_NONE, which makes the caller skip
    // the _NET_WM_NAME write.
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

void ClearWindowSystemTitle(QWidget& window) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb") ||
        !window.testAttribute(Qt::WA_WState_Created)) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    const xcb_atom_t netWmName = InternAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8String = InternAtom(connection, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8String != XCB_ATOM_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8String, 8, 0,
                            nullptr);
    }
    xcb_flush(connection);
}

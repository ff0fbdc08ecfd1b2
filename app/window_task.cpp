/*
 * Installs a watch as the window's event filter and hooks the window's destruction, so a close or
 * destruction sets the abandoned flag; RunningTask swaps a watch into a slot and restores the
 * previous one.
 */
#include "app/window_task.h"

#include <QEvent>
#include <utility>

#include "app/startup.h"
#include "window/main_window.h"

WindowTaskWatch::WindowTaskWatch(MainWindow& window) : window_(&window) {
    window.installEventFilter(this);
    QObject::connect(&window, &QObject::destroyed, this, [this] { Abandon(); });
}

WindowTaskWatch::~WindowTaskWatch() {
    if (window_) {
        window_->removeEventFilter(this);
    }
}

void WindowTaskWatch::Abandon() {
    abandoned_ = true;
    InterruptWindowWait();
}

bool WindowTaskWatch::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Close) {
        Abandon();
    }
    // False passes the close on to the window unchanged.
    return false;
}

RunningTask::RunningTask(WindowTaskWatch*& slot, WindowTaskWatch& task)
    : slot_(slot), outer_(std::exchange(slot, &task)) {}

RunningTask::~RunningTask() {
    slot_ = outer_;
}

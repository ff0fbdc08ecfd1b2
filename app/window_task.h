#pragma once
// A task of the window's thread that keeps the window's events flowing while it runs (a Play's
// job, an audition's fetch): a close, the window's destruction or Stop can happen in the middle
// of it, and any of them abandons it at once.

#include <QObject>
#include <QPointer>
#include <atomic>

class MainWindow;

// Watches the window for the length of one task: the flag aborts the exchange in flight and
// sends nothing more, a wait under way is cut short, and the guarded pointer tells whether the
// window still exists.
class WindowTaskWatch final : public QObject {
  public:
    explicit WindowTaskWatch(MainWindow& window);
    ~WindowTaskWatch() override;

    const std::atomic<bool>& Abandoned() const { return abandoned_; }
    // Closed, destroyed or Stop pressed: the task ends at once.
    void Abandon();
    // Null once the window has been destroyed.
    MainWindow* Window() const { return window_.data(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<MainWindow> window_;
    std::atomic<bool> abandoned_{false};
};

// Makes a task the one in slot (the running job, the running fetch) for its lifetime, so Stop
// finds it; the slot's previous task comes back afterwards.
class RunningTask {
  public:
    RunningTask(WindowTaskWatch*& slot, WindowTaskWatch& task);
    ~RunningTask();
    RunningTask(const RunningTask&) = delete;
    RunningTask& operator=(const RunningTask&) = delete;

  private:
    WindowTaskWatch*& slot_;
    WindowTaskWatch* outer_;
};

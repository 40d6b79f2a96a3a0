#pragma once
// Drives windows in widget tests under the offscreen platform: waits until the platform has
// exposed a window, and presses keys and mouse buttons as a user does. Waiting runs the event
// loop a bounded number of rounds; it never sleeps.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

// Delivers everything that is pending, also what delivering posts in turn.
inline void ProcessPendingEvents()
{
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
}

// Runs the event loop until Window's native window is exposed; false if it never is.
inline bool WaitUntilExposed(const QWidget& Window)
{
    for (int round = 0; round < 1000; ++round) {
        if (Window.windowHandle() && Window.windowHandle()->isExposed()) {
            ProcessPendingEvents();
            return true;
        }
        QCoreApplication::processEvents();
    }
    return false;
}

// Presses and releases Key on Target, as the keyboard would deliver it to the focused widget.
inline void PressKey(QWidget& Target, Qt::Key Key, const QString& Text = {})
{
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
    QApplication::sendEvent(&Target, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
    QApplication::sendEvent(&Target, &release);
}

// Presses and releases the left mouse button in the middle of Target.
inline void ClickMouse(QWidget& Target)
{
    const QPointF local = QRectF(Target.rect()).center();
    const QPointF global = Target.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Target, &release);
}

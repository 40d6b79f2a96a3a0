#include "framework/Exception.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>

void ShowException(const std::exception& Error)
{
    const QString message = QString::fromUtf8(Error.what());
    std::fprintf(stderr, "%s\n", Error.what());
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;

    // The box opens from the event loop, not from inside the paint or handler that failed, and
    // only one is open at a time: a paint that keeps failing must not pile up boxes.
    static QPointer<QMessageBox> open;
    if (open)
        return;
    QTimer::singleShot(0, qApp, [message] {
        if (open)
            return;
        open = new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(), message);
        open->setAttribute(Qt::WA_DeleteOnClose);
        open->open();
    });
}

void ShowCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(Exception("An exception of an unknown type"));
    }
}

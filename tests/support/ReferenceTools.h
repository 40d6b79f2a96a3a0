#pragma once
// Programs other than ours, for the conformance tests: the reference encoders that write test
// pictures at test time, and the independent decoders that the panel's pictures are compared
// with. Each runs to its end as a child process; a test waits on its exit, never on a time.

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Whether Program is on the PATH.
inline bool HaveTool(const QString& Program)
{
    return !QStandardPaths::findExecutable(Program).isEmpty();
}

// Runs Program with Arguments and waits for it to end; true when it exited with status 0. What it
// printed, standard output then standard error, goes to Output when asked for.
inline bool RunTool(const QString& Program, const QStringList& Arguments, QString* Output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Program, Arguments);
    const bool ended = process.waitForStarted(-1) && process.waitForFinished(-1);
    if (Output)
        *Output = QString::fromLocal8Bit(process.readAll());
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The picture an independent decoder makes of In: runs Program with Arguments, in which "{in}"
// stands for In and "{out}" for Out, the file the tool writes (its name's ending tells most tools
// the format: .png, .ppm, .pam), and reads Out back as Format_ARGB32. Null when the tool failed
// or wrote nothing readable.
inline QImage ReferenceDecode(const QString& Program, QStringList Arguments, const QString& In, const QString& Out)
{
    for (QString& argument : Arguments)
        argument.replace(QStringLiteral("{in}"), In).replace(QStringLiteral("{out}"), Out);
    if (!RunTool(Program, Arguments))
        return {};
    return QImage(Out).convertToFormat(QImage::Format_ARGB32);
}

// The picture laid over white, as the panel's white surface shows a picture with transparency:
// Format_RGB32.
inline QImage OverWhite(const QImage& Picture)
{
    QImage surface(Picture.size(), QImage::Format_RGB32);
    surface.fill(Qt::white);
    QPainter painter(&surface);
    painter.drawImage(0, 0, Picture);
    painter.end();
    return surface;
}

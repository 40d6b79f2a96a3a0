#pragma once
// The decodes of the windows' paints, each window's on a worker thread of its own, so that a
// paint never waits long on one. A paint hands over the work of composing its picture and waits
// a short while for it: an ordinary picture is ready by then and shows in that paint. Otherwise
// the paint shows what the window last composed in that place (nothing when there is none) and
// the decode goes on; when it ends, the window is asked to paint again, and that paint takes the
// picture. A paint of the same picture while its decode runs joins it; a paint of anything else
// cancels it, so that each window has at most one decode running and one waiting.

#include "gdiplus/drawing/ComposedPicture.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// What a decode ends with.
struct Composition
{
    GpStatus Status = Ok;
    QString Explanation;
    ComposedPicture Picture;
};

// The composing of a picture, on a worker thread; Cancelled is set when nobody wants it any more,
// and the work may then end early (its result is dropped).
using CompositionWork = std::function<Composition(const std::atomic<bool>& Cancelled)>;

// What a paint asks for: which picture (the file as it is now and the draw's every parameter)
// and which place (the file's name and where it is drawn, to find what was shown there before;
// empty for work that shows nothing, which leaves what was shown alone).
struct CompositionKey
{
    QByteArray Picture;
    QByteArray Place;
};

class DecodeScheduler
{
public:
    explicit DecodeScheduler(std::chrono::milliseconds Patience = std::chrono::milliseconds(50));
    // Stops as Stop does, waiting for the workers as long as they take.
    ~DecodeScheduler();
    DecodeScheduler(const DecodeScheduler&) = delete;
    DecodeScheduler& operator=(const DecodeScheduler&) = delete;

    // The answer to a paint.
    struct Answer
    {
        bool Ready = false;      // Result is the picture asked for
        Composition Result;      // when Ready: what the decode ended with
        ComposedPicture StandIn; // when not: what to show meanwhile (may be null)
    };

    // The picture Key of the paint of Window, from a decode that Work does, started now or joined:
    // ready if it ends within the patience. If not, Repaint is called on the thread that owns
    // the application's event loop once the decode has ended.
    Answer Compose(const void* Window, const std::function<void()>& Repaint, const CompositionKey& Key,
                   CompositionWork Work);

    // What the window last composed in Place; null when that was elsewhere, or failed.
    ComposedPicture StandIn(const void* Window, const QByteArray& Place) const;

    // Cancels every decode and waits up to Bound for the workers to end; returns whether they
    // all did. Workers that did not (a library that cannot stop mid-picture) end on their own,
    // asking for no repaint. The scheduler may be used again afterwards.
    bool Stop(std::chrono::milliseconds Bound);

    // How long Compose waits from now on.
    void SetPatience(std::chrono::milliseconds Patience) { FPatience.store(Patience); }

    // Decodes running or waiting, in all windows.
    int Pending() const;

private:
    struct Job;
    struct Worker;

    static void Serve(std::shared_ptr<Worker> Worker);

    std::atomic<std::chrono::milliseconds> FPatience;
    mutable std::mutex FWorkersLock;
    std::map<const void*, std::shared_ptr<Worker>> FWorkers;
};

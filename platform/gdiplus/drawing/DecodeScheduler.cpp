/*
 * Composes pictures on one detached thread per window and lets a paint wait briefly for the
 * result. Compose finds or starts the window's worker, leaves a job in Waiting and wakes Serve,
 * which moves it to Running, does the work unlocked and reports through Done, Ready and Ended. A
 * job whose paint gave up waiting carries a Repaint, which Serve posts to the event loop. Where
 * two locks are held together, FWorkersLock is taken before a worker's Lock.
 */
#include "gdiplus/drawing/DecodeScheduler.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <new>
#include <thread>
#include <utility>
#include <vector>

// Shared by the worker and the paints that wait for it, so it outlives its removal from either.
// Key and Work are const and Cancelled is atomic because the worker thread reads them without the
// lock.
struct DecodeScheduler::Job
{
    Job(CompositionKey Asked, CompositionWork Composing) : Key(std::move(Asked)), Work(std::move(Composing)) {}

    const CompositionKey Key;
    const CompositionWork Work;
    std::atomic<bool> Cancelled{false};
    // The rest under the worker's lock.
    bool Done = false;
    Composition Result;
    std::function<void()> Repaint; // set once a paint stopped waiting for the decode
};

// One window's decodes, and the thread that runs them.
struct DecodeScheduler::Worker
{
    std::mutex Lock;
    std::condition_variable Wake;  // a decode waits, or the worker is to stop
    std::condition_variable Ended; // a decode ended, or the worker did
    std::shared_ptr<Job> Running;  // at most one decode runs
    std::shared_ptr<Job> Waiting;  // and one more waits for it
    std::shared_ptr<Job> Ready;    // ended, not yet taken by a paint
    QByteArray LastPlace;          // where the last picture was composed for
    ComposedPicture Last;          // and that picture (null after a failure)
    bool Stopping = false;
    bool Stopped = false;
};

namespace {

// Runs Repaint on the thread of the application's event loop, where windows are painted.
void PostToEventLoop(std::function<void()> Repaint)
{
    // Without an application object the repaint is dropped. The queued connection keeps Repaint
    // from running here, where Serve holds the worker's lock.
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(Repaint), Qt::QueuedConnection);
}

// An exception leaving the thread's function would end the process, so a throwing Work becomes a
// failed Composition and Serve can still mark the job done.
Composition Run(const CompositionWork& Work, const std::atomic<bool>& Cancelled)
{
    try {
        return Work(Cancelled);
    } catch (const std::bad_alloc&) {
        return Composition{OutOfMemory, QStringLiteral("out of memory"), {}};
    } catch (...) {
        return Composition{GenericError, QStringLiteral("unexpected failure"), {}};
    }
}

} // namespace

DecodeScheduler::DecodeScheduler(std::chrono::milliseconds Patience) : FPatience(Patience) {}

DecodeScheduler::~DecodeScheduler()
{
    Stop(std::chrono::milliseconds::max());
}

// Holds its own reference to the worker and touches nothing of the scheduler, so the thread can go
// on after Stop has emptied FWorkers.
void DecodeScheduler::Serve(std::shared_ptr<Worker> Worker)
{
    std::unique_lock lock(Worker->Lock);
    for (;;) {
        // The condition is tested before sleeping, so a job or a stop that came before this wait
        // is not missed.
        Worker->Wake.wait(lock, [&] { return Worker->Stopping || Worker->Waiting; });
        if (Worker->Stopping)
            break;
        Worker->Running = std::move(Worker->Waiting);
        const std::shared_ptr<Job> job = Worker->Running;
        // Unlocked while the work runs, so that paints can join, cancel or replace jobs meanwhile.
        lock.unlock();
        Composition result = Run(job->Work, job->Cancelled);
        lock.lock();
        job->Result = std::move(result);
        job->Done = true;
        Worker->Running.reset();
        // A cancelled job leaves Ready and Last alone: a newer job has taken its place or the
        // worker is stopping.
        if (!job->Cancelled.load()) {
            Worker->Ready = job;
            if (!job->Key.Place.isEmpty()) {
                Worker->LastPlace = job->Key.Place;
                Worker->Last = job->Result.Status == Ok ? job->Result.Picture : ComposedPicture{};
            }
            if (job->Repaint)
                PostToEventLoop(std::exchange(job->Repaint, nullptr));
        }
        // Wakes all, since several paints may wait for one job and Stop waits here too; each tests
        // its own condition.
        Worker->Ended.notify_all();
    }
    Worker->Stopped = true;
    Worker->Ended.notify_all();
}

DecodeScheduler::Answer DecodeScheduler::Compose(const void* Window, const std::function<void()>& Repaint,
                                                 const CompositionKey& Key, CompositionWork Work)
{
    std::shared_ptr<Worker> worker;
    {
        const std::lock_guard workersLock(FWorkersLock);
        std::shared_ptr<Worker>& made = FWorkers[Window];
        if (!made) {
            made = std::make_shared<Worker>();
            std::thread(Serve, made).detach();
        }
        worker = made;
    }
    // FWorkersLock is free again by now, so a paint waiting below holds up no other window.
    std::unique_lock lock(worker->Lock);
    if (worker->Ready && worker->Ready->Key.Picture == Key.Picture)
        return Answer{true, std::exchange(worker->Ready, nullptr)->Result, {}};
    std::shared_ptr<Job> job;
    // A cancelled job is not joined even for the same picture, since its result may be cut short.
    // With A running, asking for B cancels A; asking for A again queues a new job in B's stead.
    if (worker->Running && !worker->Running->Cancelled.load() && worker->Running->Key.Picture == Key.Picture) {
        job = worker->Running;
    } else if (worker->Waiting && worker->Waiting->Key.Picture == Key.Picture) {
        job = worker->Waiting;
    } else {
        job = std::make_shared<Job>(Key, std::move(Work));
        if (worker->Running)
            worker->Running->Cancelled.store(true);
        worker->Waiting = job; // one that waited before is dropped unstarted
        worker->Ready.reset();
        worker->Wake.notify_one();
    }
    const std::chrono::milliseconds patience = FPatience.load();
    const auto ended = [&] { return job->Done; };
    if (ended() || (patience.count() > 0 && worker->Ended.wait_for(lock, patience, ended))) {
        // Serve left the job in Ready as well; this paint has taken it. A later job may already be
        // there, hence the comparison.
        if (worker->Ready == job)
            worker->Ready.reset();
        return Answer{true, job->Result, {}};
    }
    // Set under the lock that Done was just tested under, so Serve cannot end the job in between
    // and miss it. A later paint that joins replaces the earlier one's Repaint.
    job->Repaint = Repaint;
    Answer answer;
    if (worker->LastPlace == Key.Place)
        answer.StandIn = worker->Last;
    return answer;
}

ComposedPicture DecodeScheduler::StandIn(const void* Window, const QByteArray& Place) const
{
    const std::lock_guard workersLock(FWorkersLock);
    const auto found = FWorkers.find(Window);
    if (found == FWorkers.end())
        return {};
    const std::lock_guard lock(found->second->Lock);
    return found->second->LastPlace == Place ? found->second->Last : ComposedPicture{};
}

bool DecodeScheduler::Stop(std::chrono::milliseconds Bound)
{
    std::vector<std::shared_ptr<Worker>> workers;
    std::unique_lock workersLock(FWorkersLock);
    for (auto& [window, worker] : FWorkers) {
        const std::lock_guard lock(worker->Lock);
        worker->Stopping = true;
        for (const std::shared_ptr<Job>& job : {worker->Running, worker->Waiting})
            if (job)
                job->Cancelled.store(true);
        worker->Waiting.reset();
        worker->Ready.reset();
        worker->Wake.notify_one();
        workers.push_back(worker);
    }
    // The next Compose for a window then makes a new worker instead of finding one that is
    // stopping.
    FWorkers.clear();
    workersLock.unlock();
    const bool unbounded = Bound == std::chrono::milliseconds::max();
    // One deadline serves all workers: a Bound of 100 ms with three workers waits 100 ms in all,
    // not 300. Adding the unbounded value to the clock would overflow, so it counts as zero and
    // goes unused.
    const auto deadline = std::chrono::steady_clock::now() + (unbounded ? std::chrono::milliseconds(0) : Bound);
    bool allStopped = true;
    for (const std::shared_ptr<Worker>& worker : workers) {
        std::unique_lock lock(worker->Lock);
        const auto stopped = [&] { return worker->Stopped; };
        if (unbounded)
            worker->Ended.wait(lock, stopped);
        else
            allStopped = worker->Ended.wait_until(lock, deadline, stopped) && allStopped;
    }
    return allStopped;
}

// A cancelled decode still counts until its work returns; workers given up by Stop do not.
int DecodeScheduler::Pending() const
{
    const std::lock_guard workersLock(FWorkersLock);
    int pending = 0;
    for (const auto& [window, worker] : FWorkers) {
        const std::lock_guard lock(worker->Lock);
        pending += (worker->Running != nullptr) + (worker->Waiting != nullptr);
    }
    return pending;
}

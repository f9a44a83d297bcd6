#include <gtest/gtest.h>

#include "core/sched.h"
#include "ps2/gif.h"
#include "ps2/testing.h"
#include "ps2/video.h"

namespace ps2::testing {

int RunOnEE(std::function<void()> body, ConsoleOptions opt) {
    // A body that never ends under the default limit is a hang: it fails the
    // test instead of passing quietly with the checks after it never run.
    // A caller that expects the stop sets a limit of its own.
    const bool default_limit = !opt.time_limit;
    if (default_limit) opt.time_limit = 600 * kEeCyclesPerSecond;
    const int rc = RunConsole(opt, [&body] {
        body();
        return 0;
    });
    if (default_limit && rc != 0 && LastConsoleStalled())
        ADD_FAILURE() << "the console stopped before the body ended (a hang?)";
    return rc;
}

int RunOnIOP(std::function<void()> body, int priority, ConsoleOptions opt) {
    struct Job {
        std::function<void()>* body;
        bool done;
    } job{&body, false};
    return RunOnEE(
        [&job, priority] {
            Scheduler* s = Sched();
            auto& tab = s->Proc(Cpu::IOP).threads;
            int id = int(tab.size() < 1 ? 1 : tab.size());
            Thread* t = s->NewThread(Cpu::IOP, id, ThreadStackSize());
            t->priority = t->init_priority = priority;
            t->entry = [](void* p) {
                auto* j = static_cast<Job*>(p);
                (*j->body)();
                j->done = true;
            };
            t->arg = &job;
            s->Start(t);
            while (!job.done) SpinWait();
        },
        opt);
}

void OnEE(std::function<void()> body, ConsoleOptions opt) {
    EXPECT_EQ(RunOnEE(std::move(body), opt), 0) << "the console stopped before the body ended";
}

int RunOnEERecordingGif(std::function<void()> body, ConsoleOptions opt) {
    return RunOnEE(
        [&body] {
            gif::SetGsPort(&gif::Recorder());
            body();
        },
        opt);
}

void WaitVblank() {
    const uint64_t v = VblankCount();
    while (VblankCount() == v) SpinWait();
}

void WaitUntilFrame(uint64_t n) {
    while (VblankCount() < n) WaitVblank();
}

}  // namespace ps2::testing

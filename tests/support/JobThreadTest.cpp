/*
 * Drives CThreadBase and RunJobWithProgressDlg with SlowJob, a job whose length, result and
 * response to stop requests each test sets before it starts. The JobThreads tests call
 * CreateHandles before RunOnce or Start, stop the thread at chosen moments, and check the result
 * code, the log and whether the job ran. ProgressRunner runs jobs behind the progress window over
 * a real owner widget. It inspects that window through the fixture's dialog hook and can close it
 * to cancel the job. Timing bounds allow for the job starting about a second after RunOnce or
 * after the window appears.
 */
#include "framework/ResultCodes.h"
#include "platform/ui/KitWindows.h"
#include "support/JobRunner.h"
#include "support/SupportFixture.h"
#include "support/ThreadBase.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <thread>

namespace qmtr::test {
namespace {

// A job that takes its time, returns its result and, when it heeds stops,
// ends early once its thread is asked to stop.
struct SlowJob {
    // How long Run keeps polling; at 0 the loop never runs and result is returned at once.
    int durationMs = 0;
    HRESULT result = S_OK;
    // When false, Run ignores stop requests and always lasts durationMs, which lets a test make a
    // job outlive its stop timeout.
    bool heedsStop = true;
    // Atomic because the job thread writes these while the test thread reads them; runs tells
    // whether the job was entered at all.
    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> finished{false};

    // Thread entry that takes the SlowJob as its context, so the job must outlive the thread. It
    // checks for a stop every 20 ms, so a 300 ms job polls about 15 times and notices a stop
    // within about 20 ms.
    static HRESULT Run(void* context)
    {
        auto* job = static_cast<SlowJob*>(context);
        ++job->runs;
        const auto start = std::chrono::steady_clock::now();
        HRESULT result = job->result;
        while (SecondsSince(start) * 1000 < job->durationMs) {
            if (job->heedsStop && CThreadBase::IsStopRequested()) {
                job->sawStop = true;
                // A heeded stop replaces the configured result, so even a job set to fail returns
                // E_STOP_REQUESTED.
                result = E_STOP_REQUESTED;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Set on both the stop path and the timeout path, just before returning.
        job->finished = true;
        return result;
    }
};

class JobThreads : public SupportFixture {
protected:
    void TearDown() override
    {
        // The stop timeout is a static setting, so a test that shortens it would otherwise carry
        // it into later tests.
        CThreadBase::SetStopTimeoutForTest(10000);
        SupportFixture::TearDown();
    }
    static void WaitEnded(CThreadBase& thread)
    {
        // With no thread handle there is nothing to wait for; an ASSERT here leaves only this
        // helper, not the calling test.
        if (auto handle = thread.GetThreadHandle()) {
            ASSERT_EQ(platform::WaitForOne(handle->ended, 10000), platform::kWaitObject0);
        }
    }
};

TEST_F(JobThreads, StopInTheFirstSecondCancelsTheJobBeforeItRuns)
{
    SlowJob job;
    CThreadBase thread(&SlowJob::Run, &job, 'E', 1, 0);
    // Handles must exist before RunOnce can launch a thread.
    ASSERT_EQ(thread.CreateHandles(), 1);
    ASSERT_EQ(thread.RunOnce(), 1);
    EXPECT_EQ(thread.RunOnce(), 0);  // one thread at a time
    // Stop comes within the first second, before the job is entered, so runs stays 0 and the
    // result is E_INVALID_STATE; the log records the stop and the 5000 ms timeout.
    thread.Stop(5000);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(job.runs.load(), 0);
    EXPECT_EQ(thread.GetResult(), E_INVALID_STATE);
    EXPECT_TRUE(LogHas("- stopped"));
    EXPECT_TRUE(LogHas("- 5000"));

    // Started again after it ended, it runs the job a second later.
    const auto start = std::chrono::steady_clock::now();
    // The same object can be started again once its thread has ended; 0.9 s rather than 1.0 allows
    // for timer slack.
    ASSERT_EQ(thread.RunOnce(), 1);
    WaitEnded(thread);
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(thread.GetResult(), S_OK);
    // The ended thread signalled its stop event; a later stop does nothing.
    EXPECT_TRUE(thread.GetStopEvent()->IsSet());
    // Comparing the log length shows that the second Stop writes nothing.
    const size_t lines = LogTexts().size();
    thread.Stop(5000);
    EXPECT_EQ(LogTexts().size(), lines);
}

TEST_F(JobThreads, ThreadsWithoutAJobOrOneRunEndWithNotImplemented)
{
    CThreadBase noJob(nullptr, nullptr, 'E', 0, 0);
    // Start returns 0 while CreateHandles has not been called.
    EXPECT_EQ(noJob.Start(), 0);  // no handles yet
    noJob.CreateHandles();
    ASSERT_EQ(noJob.RunOnce(), 1);
    WaitEnded(noJob);
    EXPECT_EQ(noJob.GetResult(), E_NOT_IMPLEMENTED);

    SlowJob job;
    CThreadBase notOneRun(&SlowJob::Run, &job, 'E', 0, 0);
    notOneRun.CreateHandles();
    // Start, unlike RunOnce, never enters the job here: runs stays 0 and the result is
    // E_NOT_IMPLEMENTED.
    ASSERT_EQ(notOneRun.Start(), 1);
    WaitEnded(notOneRun);
    EXPECT_EQ(notOneRun.GetResult(), E_NOT_IMPLEMENTED);
    EXPECT_EQ(job.runs.load(), 0);
}

TEST_F(JobThreads, AJobThatOutlivesItsStopIsLeftToFinishNeverKilled)
{
    CThreadBase::SetStopTimeoutForTest(200);
    SlowJob job;
    job.durationMs = 1500;
    job.heedsStop = false;
    {
        CThreadBase thread(&SlowJob::Run, &job, 'E', 0, 0);
        thread.CreateHandles();
        ASSERT_EQ(thread.RunOnce(), 1);
        // Waiting until the job is entered makes Stop meet a running job instead of cancelling it
        // before it starts.
        while (job.runs.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // With a 200 ms timeout and a 1500 ms job that ignores stops, Stop returns while the
        // thread is still running.
        thread.Stop(200);
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_FALSE(job.finished.load());
    }  // the destructor waits for the job: the object outlives every use of it
    EXPECT_TRUE(job.finished.load());
    EXPECT_TRUE(LogHas("W The job goes on until it ends"));
}

TEST_F(JobThreads, AThreadThatDeletesItselfAtTheEnd)
{
    SlowJob job;
    // The test never deletes this object; it is expected to go away by itself when its thread
    // ends.
    auto* thread = new CThreadBase(&SlowJob::Run, &job, 'E', 1, 1);
    thread->CreateHandles();
    ASSERT_EQ(thread->RunOnce(), 1);
    // The handle is copied before the wait, and the thread pointer is not touched after the ended
    // event.
    const auto handle = thread->GetThreadHandle();
    ASSERT_TRUE(handle);
    ASSERT_EQ(platform::WaitForOne(handle->ended, 10000), platform::kWaitObject0);
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_TRUE(LogHas("- 1"));
}

class ProgressRunner : public JobThreads {
protected:
    void SetUp() override
    {
        JobThreads::SetUp();
        // A real widget as owner, so the tests can see it disabled while the window shows and
        // enabled again afterwards.
        owner_ = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        // The owner is destroyed before the base teardown runs.
        owner_.reset();
        JobThreads::TearDown();
    }

    struct Seen {
        bool shown = false;
        bool marquee = false;
        bool ownerDisabled = false;
        std::string text;
    };
    // Looks at the progress window once it shows; cancel closes it as the user would.
    void Watch(Seen& seen, bool cancel)
    {
        // The hook captures seen by reference, so seen must outlive the Run that shows the window.
        script_.onDialogShown = [this, &seen, cancel](QWidget& dialog) {
            seen.shown = dialog.isVisible();
            // Qt draws a bar whose minimum and maximum are both 0 as a busy indicator with no set
            // value.
            if (auto* bar = dialog.findChild<QProgressBar*>())
                seen.marquee = bar->isVisible() && bar->minimum() == 0 && bar->maximum() == 0;
            if (auto* label = dialog.findChild<QLabel*>())
                seen.text = label->text().toStdString();
            seen.ownerDisabled = !owner_->isEnabled();
            // Closed as the user would, once the job runs (it starts a second after the window).
            if (cancel)
                QTimer::singleShot(1500, &dialog, [&dialog] { dialog.close(); });
        };
    }
    HRESULT Run(SlowJob& job)
    {
        // The owner is shown and registered so that HandleOf can pass RunJobWithProgressDlg a
        // handle for it; it is unregistered once the run returns.
        owner_->show();
        platform::ui::RegisterWindow(owner_.get());
        const HRESULT result = RunJobWithProgressDlg(platform::ui::HandleOf(owner_.get()), u"Preparing logs...",
                                                     &SlowJob::Run, &job, 'E', 1, 1);
        platform::ui::UnregisterWindow(owner_.get());
        return result;
    }
    std::unique_ptr<QWidget> owner_;
};

TEST_F(ProgressRunner, AJobThatEndsKeepsTheWindowTwoMoreSeconds)
{
    Seen seen;
    Watch(seen, false);
    SlowJob job;
    job.durationMs = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(job), S_OK);
    // About 1 s before the job starts, 0.3 s of job, then 2 s more with the window open after
    // success: at least 3.3 s.
    EXPECT_GE(SecondsSince(start), 1.0 + 0.3 + 2.0);
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(seen.marquee);
    EXPECT_TRUE(seen.ownerDisabled);
    EXPECT_EQ(seen.text, "Preparing logs...");
    EXPECT_TRUE(owner_->isEnabled());
    // Each run shows exactly one progress window.
    EXPECT_EQ(script_.dialogs.size(), 1u);
    EXPECT_TRUE(LogHas("- Thread begin"));
    EXPECT_TRUE(LogHas("- Thread end"));
}

TEST_F(ProgressRunner, AJobThatFailsClosesTheWindowAtOnce)
{
    Seen seen;
    Watch(seen, false);
    SlowJob job;
    // durationMs stays 0, so the job fails as soon as it starts, about a second in.
    job.result = E_FAIL;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(job), E_FAIL);
    // Under 2.5 s shows that the two-second hold after success is skipped on failure.
    EXPECT_LT(SecondsSince(start), 2.5);
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(owner_->isEnabled());
}

TEST_F(ProgressRunner, ClosingTheWindowCancelsTheJob)
{
    Seen seen;
    Watch(seen, true);
    SlowJob job;
    job.durationMs = 20000;
    const auto start = std::chrono::steady_clock::now();
    // The window closes at 1.5 s, about half a second into a 20 s job, which sees the stop and
    // returns E_STOP_REQUESTED.
    EXPECT_EQ(Run(job), E_STOP_REQUESTED);
    // 8 s leaves room for the stop wait yet stays far below the job's 20 s.
    EXPECT_LT(SecondsSince(start), 8.0);
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(job.sawStop.load());
    EXPECT_TRUE(LogHas("W Cancel"));
}

TEST_F(ProgressRunner, AJobThatDoesNotStopInTimeIsWaitedFor)
{
    CThreadBase::SetStopTimeoutForTest(300);
    Seen seen;
    Watch(seen, true);
    SlowJob job;
    job.durationMs = 2500;
    job.heedsStop = false;
    job.result = E_FAIL;
    // Closed at 1.5 s, the job ignores the stop past the 300 ms timeout, and the runner returns
    // the job's own E_FAIL once the job ends at about 3.5 s.
    EXPECT_EQ(Run(job), E_FAIL);
    // The runner returned only once the job had finished.
    EXPECT_TRUE(job.finished.load());
    EXPECT_FALSE(job.sawStop.load());
    EXPECT_TRUE(LogHas("W The job goes on until it ends"));
}

TEST_F(ProgressRunner, FontSizes)
{
    // Heights come out negative, and each height converts back to its point size at the same
    // dots-per-inch value.
    EXPECT_EQ(PointSizeToHeight(96, 8, 9), -12);
    EXPECT_EQ(PointSizeToHeight(120, 10, 9), -17);
    EXPECT_EQ(HeightToPointSize(96, -12), 9);
    EXPECT_EQ(HeightToPointSize(120, -17), 10);
}

}  // namespace
}  // namespace qmtr::test

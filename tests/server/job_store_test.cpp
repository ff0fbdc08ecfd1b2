/*
 * Tests a job store that accepts dubbing requests, renders them off the calling thread and hands
 * the results back per session. The fixture gives the store a renderer it can block: Hold makes
 * each render wait, Release lets it finish, and WaitUntilRendering waits until the renderer has
 * been entered a given number of times. Settled polls a job through Visit until it leaves
 * rendering. Time passes either on an atomic moved clock that only the test thread advances, or
 * for real through sleeps. Parameterized suites cover expiry on both clocks and which session may
 * reach which job.
 */
#include "server/job_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using dubserver::DubbingRequest;
using dubserver::Job;
using dubserver::JobAccess;
using dubserver::JobLimits;
using dubserver::JobStatus;
using dubserver::JobStore;
using namespace std::chrono_literals;

// Builds a request that carries only the content, which the renderer echoes back in its result.
DubbingRequest RequestFor(const std::string& content) {
    DubbingRequest request;
    request.content = content;
    return request;
}

// How time passes for a store: on a clock the test moves, or for real (the store's own clock).
enum class Time { kMoved, kReal };

// A store whose renderer the test holds and releases. It renders "mp3 of <content>", and
// nothing for the content "fail".
class JobStoreTest : public testing::Test {
  protected:
    // The lambdas capture this, so the renderer and moved clock read the fixture's private state.
    // store_ is declared after that state, so the state exists when the store starts and outlives
    // it on destruction.
    explicit JobStoreTest(JobLimits limits = {}, Time time = Time::kReal)
        : time_(time),
          store_([this](const DubbingRequest& request) { return Render(request); }, limits,
                 time == Time::kMoved ? JobStore::Clock([this] { return MovedNow(); })
                                      : JobStore::Clock(std::chrono::steady_clock::now)) {}

    // Frees any render still held, so a test that ends while holding does not leave the renderer
    // blocked while the store is torn down.
    void TearDown() override { Release(); }

    // A refusal fails the test but returns a default Accepted, so the test can go on to its other
    // checks.
    JobStore::Accepted Add(const std::string& content) {
        std::optional<JobStore::Accepted> job = store_.Add(RequestFor(content));
        EXPECT_TRUE(job.has_value()) << content << " was refused";
        return job.value_or(JobStore::Accepted{});
    }

    // The visitor does nothing, so only the access answer counts: granted, forbidden or no such
    // job.
    JobAccess Look(const JobStore::Accepted& job) {
        return store_.Visit(job.session, job.serial, [](Job&) {});
    }

    void Hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }

    // The flag is cleared under the lock and notified after it, so a woken renderer always finds
    // hold_ false.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        released_.notify_all();
    }

    // Copies under the lock, since the renderer appends from the store's thread.
    std::vector<std::string> Rendered() {
        std::lock_guard lock(mutex_);
        return rendered_;
    }

    // Counts entries into Render, not finished renders; with Hold on, this is how a test knows a
    // job is stuck inside the renderer. Fails after five seconds.
    void WaitUntilRendering(size_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(started_.wait_for(lock, 5s, [&] { return rendered_.size() >= count; }));
    }

    // Lets the time go by: at once on a moved clock, asleep in real time.
    void Pass(std::chrono::milliseconds time) {
        if (time_ == Time::kMoved) {
            // Load then store is not one atomic step, which is enough because only the test thread
            // writes and the store only reads.
            moved_.store(moved_.load() + time);  // only the test thread moves it
        } else {
            std::this_thread::sleep_for(time);
        }
    }

    // The job's status once it left rendering, or kRendering after five seconds.
    JobStatus Settled(const JobStore::Accepted& job) {
        // Starting at kRendering makes the loop poll at least once; every poll must be granted.
        JobStatus status = JobStatus::kRendering;
        for (const auto deadline = std::chrono::steady_clock::now() + 5s;
             status == JobStatus::kRendering && std::chrono::steady_clock::now() < deadline;) {
            EXPECT_EQ(store_.Visit(job.session, job.serial,
                                   [&](const Job& found) { status = found.status; }),
                      JobAccess::kGranted);
            std::this_thread::sleep_for(1ms);
        }
        return status;
    }

  private:
    // The moved time is an offset from the steady clock's epoch, starting at zero.
    std::chrono::steady_clock::time_point MovedNow() const {
        return std::chrono::steady_clock::time_point(moved_.load());
    }

    // Records the content and wakes WaitUntilRendering before blocking, so a held render is still
    // seen to have begun. The empty result for "fail" is what the tests expect the store to mark
    // kFailed.
    std::string Render(const DubbingRequest& request) {
        std::unique_lock lock(mutex_);
        rendered_.push_back(request.content);
        started_.notify_all();
        released_.wait(lock, [&] { return !hold_; });
        return request.content == "fail" ? std::string() : "mp3 of " + request.content;
    }

    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable released_;
    // While true, every render blocks in Render until Release.
    bool hold_ = false;
    // Contents in the order the renderer was entered.
    std::vector<std::string> rendered_;
    const Time time_;
    // Elapsed time on the moved clock; read by the store's clock, written only by Pass.
    std::atomic<std::chrono::milliseconds> moved_{};

  protected:
    // Last: stopped before the renderer's state goes.
    JobStore store_;
};

TEST_F(JobStoreTest, ReadyJobKeepsItsAudio) {
    const JobStore::Accepted job = Add("hello");
    ASSERT_EQ(Settled(job), JobStatus::kReady);
    EXPECT_EQ(store_.FetchMp3(job.serial), "mp3 of hello");
}

TEST_F(JobStoreTest, FailedRenderLeavesNothingToDownload) {
    const JobStore::Accepted job = Add("fail");
    ASSERT_EQ(Settled(job), JobStatus::kFailed);
    EXPECT_FALSE(store_.FetchMp3(job.serial).has_value());
}

TEST_F(JobStoreTest, NothingToDownloadWhileRendering) {
    Hold();
    const JobStore::Accepted job = Add("slow");
    WaitUntilRendering(1);
    EXPECT_FALSE(store_.FetchMp3(job.serial).has_value());
    Release();
    EXPECT_EQ(Settled(job), JobStatus::kReady);
}

// Sessions are expected as 32 lowercase hex characters, distinct per job.
TEST_F(JobStoreTest, SerialsCountUpAndEveryJobHasASessionOfItsOwn) {
    const JobStore::Accepted first = Add("a");
    const JobStore::Accepted second = Add("b");
    EXPECT_EQ(first.serial, JobStore::kFirstSerial);
    EXPECT_EQ(second.serial, JobStore::kFirstSerial + 1);
    EXPECT_NE(first.session, second.session);
    for (const std::string& session : {first.session, second.session}) {
        EXPECT_EQ(session.size(), 32u);
        EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos) << session;
    }
    EXPECT_EQ(store_.AcceptedCount(), 2);
}

// Jobs accepted while another renders all wait their turn: none is dropped to make room, however
// many there are (up to the pending limit).
TEST_F(JobStoreTest, KeepsEveryWaitingJobUntilItIsRendered) {
    // Holding before the first add keeps job 0 inside the renderer, so the next 47 all queue
    // behind it; 48 in all stays within the default pending limit.
    Hold();
    const JobStore::Accepted first = Add("job 0");
    WaitUntilRendering(1);
    std::vector<JobStore::Accepted> waiting;
    for (int i = 1; i < 48; ++i) {
        waiting.push_back(Add("job " + std::to_string(i)));
    }
    Release();
    for (const JobStore::Accepted& job : waiting) {
        ASSERT_EQ(Settled(job), JobStatus::kReady) << job.serial;
    }
    EXPECT_EQ(Rendered().size(), 48u);
    EXPECT_EQ(Look(first), JobAccess::kGranted);
    EXPECT_EQ(store_.AcceptedCount(), 48);
}

// A small store: three jobs pending at most, four kept, one fetched job kept beyond those.
class SmallJobStoreTest : public JobStoreTest {
  protected:
    // Limits not named here keep their defaults.
    SmallJobStoreTest() : JobStoreTest({.pending = 3, .kept = 4, .fetchedKept = 1}) {}
};

TEST_F(SmallJobStoreTest, RefusesSubmitsWhileFullOfPendingJobs) {
    // Held, a is rendering and b and c wait; all three count as pending against the limit of
    // three, so the fourth add is refused and not counted.
    Hold();
    std::vector<JobStore::Accepted> pending = {Add("a"), Add("b"), Add("c")};
    EXPECT_FALSE(store_.Add(RequestFor("refused")).has_value());
    EXPECT_EQ(store_.AcceptedCount(), 3);
    Release();
    for (const JobStore::Accepted& job : pending) {
        EXPECT_EQ(Settled(job), JobStatus::kReady);
    }
    // Once settled the three no longer count as pending, and three of four kept slots leave room
    // for d.
    EXPECT_TRUE(store_.Add(RequestFor("d")).has_value());
}

// Unfetched results stay until they expire; the oldest fetched job makes room, and fetched jobs
// beyond those kept go too.
TEST_F(SmallJobStoreTest, OnlyFetchedJobsMakeRoomOldestFirst) {
    std::vector<JobStore::Accepted> jobs;
    // Four settled jobs fill the four kept slots, one of them failed.
    for (const char* content : {"a", "b", "fail", "d"}) {
        jobs.push_back(Add(content));
        Settled(jobs.back());
    }
    EXPECT_FALSE(store_.Add(RequestFor("refused")).has_value()) << "nothing was fetched";

    EXPECT_TRUE(store_.FetchMp3(jobs[1].serial).has_value());
    // The failed job has no audio to fetch, so it is marked fetched directly through the visitor.
    store_.Visit(jobs[2].session, jobs[2].serial, [](Job& job) { job.fetched = true; });
    const JobStore::Accepted e = Add("e");  // two fetched, one kept: b, the older, goes
    EXPECT_EQ(Look(jobs[1]), JobAccess::kForbidden);
    EXPECT_EQ(Look(jobs[2]), JobAccess::kGranted);
    EXPECT_EQ(Look(jobs[0]), JobAccess::kGranted);
    EXPECT_EQ(Look(jobs[3]), JobAccess::kGranted);
    EXPECT_EQ(Settled(e), JobStatus::kReady);
    EXPECT_EQ(store_.FetchMp3(jobs[0].serial), "mp3 of a");
    // Kept now are a, fail, d and e; fetching a made two fetched jobs again, so the older one
    // goes.
    Add("f");  // a and fail fetched: a, the older, goes
    EXPECT_EQ(Look(jobs[0]), JobAccess::kForbidden);
    EXPECT_EQ(Look(jobs[2]), JobAccess::kGranted);
    EXPECT_EQ(Look(jobs[3]), JobAccess::kGranted);
}

// A store whose jobs live as long as the row says, on the row's clock: the default lifetime on
// a moved clock, and a short one in real time, which shows the store's own clock is a steady one.
struct LifetimeCase {
    const char* name;
    Time time;
    std::chrono::milliseconds lifetime;
};

void PrintTo(const LifetimeCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortLivedJobStoreTest : public JobStoreTest,
                               public testing::WithParamInterface<LifetimeCase> {
  protected:
    // Each row sets only the lifetime and the clock; other limits keep their defaults.
    ShortLivedJobStoreTest() : JobStoreTest({.lifetime = GetParam().lifetime}, GetParam().time) {}
};

TEST_P(ShortLivedJobStoreTest, FinishedJobExpiresUnfetchedButPendingOnesDoNot) {
    const JobStore::Accepted finished = Add("finished");
    ASSERT_EQ(Settled(finished), JobStatus::kReady);
    Hold();
    const JobStore::Accepted slow = Add("slow");
    // Two entries, since finished already went through the renderer; slow is now held inside it
    // and waiting will queue behind.
    WaitUntilRendering(2);
    const JobStore::Accepted waiting = Add("waiting");
    Pass(GetParam().lifetime);
    const JobStore::Accepted later = Add("later");
    // The later add gives a session that is still known, so asking it about the finished serial
    // can answer kNoSuchJob rather than the kForbidden an unknown session gets.
    EXPECT_EQ(store_.Visit(later.session, finished.serial, [](Job&) {}), JobAccess::kNoSuchJob);
    EXPECT_EQ(Look(slow), JobAccess::kGranted);
    EXPECT_EQ(Look(waiting), JobAccess::kGranted);
    Release();
    EXPECT_EQ(Settled(waiting), JobStatus::kReady);
}

// The moved row skips the default lifetime at once; the real row sleeps a short 20ms.
INSTANTIATE_TEST_SUITE_P(Clocks, ShortLivedJobStoreTest,
                         testing::Values(LifetimeCase{"moved_clock", Time::kMoved,
                                                      JobLimits{}.lifetime},
                                         LifetimeCase{"real_time", Time::kReal, 20ms}),
                         [](const auto& info) { return std::string(info.param.name); });

class MovedClockJobStoreTest : public JobStoreTest {
  protected:
    // A moved clock makes the lifetime's edge exact: 99ms in the job is kept, at 100ms it is gone.
    MovedClockJobStoreTest() : JobStoreTest({.lifetime = 100ms}, Time::kMoved) {}
};

TEST_F(MovedClockJobStoreTest, UnfetchedJobLastsItsWholeLifetime) {
    const JobStore::Accepted finished = Add("finished");
    ASSERT_EQ(Settled(finished), JobStatus::kReady);
    Pass(99ms);
    Add("a moment before");
    EXPECT_EQ(Look(finished), JobAccess::kGranted);
    Pass(1ms);
    const JobStore::Accepted later = Add("at its end");
    EXPECT_EQ(store_.Visit(later.session, finished.serial, [](Job&) {}), JobAccess::kNoSuchJob);
}

// Who may see a job: two jobs "mine" and "theirs", asked for by one session about one serial.
enum class Who { kMine, kTheirs, kNobody, kStranger };
// kUnknown asks for the serial one past the last given, kAbsent asks with no serial.
enum class Which { kMine, kTheirs, kUnknown, kAbsent };

struct AccessCase {
    const char* name;
    Who session;
    Which serial;
    JobAccess expected;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class JobAccessTest : public JobStoreTest, public testing::WithParamInterface<AccessCase> {};

TEST_P(JobAccessTest, FollowsTheSession) {
    const JobStore::Accepted mine = Add("mine");
    const JobStore::Accepted theirs = Add("theirs");
    const AccessCase& c = GetParam();
    // kNobody asks with an empty session, kStranger with one of a session's length that neither
    // job holds.
    const std::string session = c.session == Who::kMine     ? mine.session
                                : c.session == Who::kTheirs ? theirs.session
                                : c.session == Who::kNobody ? std::string()
                                                            : std::string(32, '0');
    const std::optional<int64_t> serial =
        c.serial == Which::kMine      ? std::optional<int64_t>(mine.serial)
        : c.serial == Which::kTheirs  ? std::optional<int64_t>(theirs.serial)
        : c.serial == Which::kUnknown ? std::optional<int64_t>(theirs.serial + 1)
                                      : std::nullopt;
    bool visited = false;
    // The visitor must run only on a grant, and then on a job whose session is the asking one.
    EXPECT_EQ(store_.Visit(session, serial,
                           [&](Job& job) {
                               visited = true;
                               EXPECT_EQ(job.session, session);
                           }),
              c.expected);
    EXPECT_EQ(visited, c.expected == JobAccess::kGranted);
}

// Any session that owns neither job is forbidden, even about a serial that does not exist; only a
// known session learns that a job is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobAccessTest,
    testing::Values(
        AccessCase{"own_job", Who::kMine, Which::kMine, JobAccess::kGranted},
        AccessCase{"another_sessions_job", Who::kMine, Which::kTheirs, JobAccess::kForbidden},
        AccessCase{"no_session", Who::kNobody, Which::kMine, JobAccess::kForbidden},
        AccessCase{"unknown_session", Who::kStranger, Which::kMine, JobAccess::kForbidden},
        AccessCase{"unknown_session_unknown_job", Who::kStranger, Which::kUnknown,
                   JobAccess::kForbidden},
        AccessCase{"known_session_unknown_job", Who::kTheirs, Which::kUnknown,
                   JobAccess::kNoSuchJob},
        AccessCase{"known_session_no_serial", Who::kMine, Which::kAbsent, JobAccess::kNoSuchJob}),
    [](const auto& info) { return std::string(info.param.name); });

// What a visit changes stays with the job.
TEST_F(JobStoreTest, VisitsChangeTheJob) {
    const JobStore::Accepted job = Add("counted");
    for (int i = 0; i < 3; ++i) {
        // Visit hands over the job by reference, so each increment lands on the stored job.
        store_.Visit(job.session, job.serial, [](Job& found) { ++found.polls; });
    }
    int polls = 0;
    store_.Visit(job.session, job.serial, [&](const Job& found) { polls = found.polls; });
    EXPECT_EQ(polls, 3);
}

}  // namespace

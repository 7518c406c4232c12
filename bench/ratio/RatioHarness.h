// Ours against a reference in one process: interleaved batches, median of
// the per-round ratios. Each round runs a batch of ours and a batch of the
// reference back to back (the order alternates between rounds), so load from
// other processes, frequency changes and cache state move both sides of a
// round alike; the median drops the rounds that a burst of load hit.
//
// Costs are thread CPU time per call (time the scheduler gave to others is
// not counted); latencies and thread scaling use wall time.
//
// Every program prints its figures as rows of one Markdown table
// (`| measurement | ours | reference | ratio | goal |`), which
// scripts/bench.sh gathers under one header.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zirbench {

using Op = std::function<bool()>;

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds per figure and the length of one batch; ZIR_BENCH_ROUNDS and
// ZIR_BENCH_BATCH_MS override them (quick runs, or longer ones on a noisy
// machine).
inline int Rounds()
{
    const char* s = std::getenv("ZIR_BENCH_ROUNDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 15;
}

inline double BatchSeconds()
{
    const char* s = std::getenv("ZIR_BENCH_BATCH_MS");
    const int ms = s ? std::atoi(s) : 0;
    return (ms > 0 ? ms : 40) / 1000.0;
}

// CPU seconds per call over n calls; negative when a call failed.
inline double CpuPerCall(const Op& op, long n)
{
    const double start = ThreadCpuSeconds();
    for (long i = 0; i < n; ++i)
        if (!op())
            return -1;
    return (ThreadCpuSeconds() - start) / static_cast<double>(n);
}

// Calls of op that fill about one batch (at least one).
inline long Calibrate(const Op& op)
{
    long n = 1;
    for (;;) {
        const double start = ThreadCpuSeconds();
        for (long i = 0; i < n; ++i)
            if (!op())
                return -1;
        const double took = ThreadCpuSeconds() - start;
        if (took >= BatchSeconds() / 4 || n >= (1L << 24))
            return std::max(1L, static_cast<long>(static_cast<double>(n) * BatchSeconds() / std::max(took, 1e-9)));
        n *= 4;
    }
}

struct Figure {
    bool ok = false;
    double ours = 0;  // median per-call cost (seconds) or the measured value
    double ref = 0;
    double ratio = 0; // median of the per-round ratios ours / reference
    // Scaling figures: the same scaling of a loop that shares nothing,
    // measured in the same rounds (what the machine gave), and the median of
    // the per-round ratios of ours to it.
    double machine = 0;
    double ofMachine = 0;
};

// Cost of ours over the reference, per call, in interleaved rounds.
inline Figure CompareCost(const Op& ours, const Op& ref)
{
    Figure f;
    // Warm both (first calls load keys, fill caches, fetch algorithms).
    for (int i = 0; i < 3; ++i)
        if (!ours() || !ref())
            return f;
    const long nOurs = Calibrate(ours);
    const long nRef = Calibrate(ref);
    if (nOurs < 0 || nRef < 0)
        return f;
    std::vector<double> a, b, r;
    for (int round = 0; round < Rounds(); ++round) {
        double x, y;
        if (round % 2 == 0) {
            x = CpuPerCall(ours, nOurs);
            y = CpuPerCall(ref, nRef);
        } else {
            y = CpuPerCall(ref, nRef);
            x = CpuPerCall(ours, nOurs);
        }
        if (x <= 0 || y <= 0)
            return f;
        a.push_back(x);
        b.push_back(y);
        r.push_back(x / y);
    }
    f.ok = true;
    f.ours = Median(a);
    f.ref = Median(b);
    f.ratio = Median(r);
    return f;
}

// Calls of op per wall second when `threads` threads call it for `seconds`.
inline double Throughput(const Op& op, int threads, double seconds)
{
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> pool;
    const double start = WallSeconds();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!op()) {
                    failed = true;
                    break;
                }
                ++mine;
            }
            calls += mine;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : pool)
        th.join();
    const double took = WallSeconds() - start;
    return failed ? -1 : static_cast<double>(calls.load()) / took;
}

// About 50 µs of arithmetic on the thread's own stack: it shares nothing, so
// its scaling is what the machine gives that many threads at the moment.
inline bool SpinLoop()
{
    volatile unsigned long x = 0;
    for (unsigned long i = 0; i < 40000; ++i)
        x = x + i * i;
    return x != 1;
}

// Throughput of `threads` threads over one thread, in interleaved rounds.
// Wall time: it measures how well calls run side by side, which is only
// meaningful when that many cores are free. Each round also measures the
// same scaling of `alone`, work that shares nothing between threads (by
// default SpinLoop), so a round that other processes held to fewer cores
// shows it (Figure::machine, Figure::ofMachine).
inline Figure CompareScaling(const Op& op, int threads, const Op& alone = SpinLoop)
{
    Figure f;
    if (!op())
        return f;
    const double batch = std::max(0.1, BatchSeconds() * 5);
    std::vector<double> a, b, r, m, q;
    for (int round = 0; round < Rounds(); ++round) {
        double one, many, spinOne, spinMany;
        if (round % 2 == 0) {
            one = Throughput(op, 1, batch);
            many = Throughput(op, threads, batch);
            spinOne = Throughput(alone, 1, batch / 2);
            spinMany = Throughput(alone, threads, batch / 2);
        } else {
            spinMany = Throughput(alone, threads, batch / 2);
            spinOne = Throughput(alone, 1, batch / 2);
            many = Throughput(op, threads, batch);
            one = Throughput(op, 1, batch);
        }
        if (one <= 0 || many <= 0 || spinOne <= 0 || spinMany <= 0)
            return f;
        a.push_back(many);
        b.push_back(one);
        r.push_back(many / one);
        m.push_back(spinMany / spinOne);
        q.push_back((many / one) / (spinMany / spinOne));
    }
    f.ok = true;
    f.ours = Median(a);
    f.ref = Median(b);
    f.ratio = Median(r);
    f.machine = Median(m);
    f.ofMachine = Median(q);
    return f;
}

// Per-call time as text with a unit that keeps three digits or so.
inline std::string Time(double seconds)
{
    char buf[32];
    if (seconds >= 1e-3)
        std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(buf, sizeof buf, "%.1f µs", seconds * 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.0f ns", seconds * 1e9);
    return buf;
}

// A goal on the ratio: "<=" (at most) or ">=" (at least); empty for none.
struct Goal {
    const char* op = "";
    double limit = 0;
};

inline std::string GoalText(const Figure& f, Goal g)
{
    if (!*g.op)
        return "(tracked)";
    const bool met = std::string(g.op) == "<=" ? f.ratio <= g.limit : f.ratio >= g.limit;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %.2f× %s", std::string(g.op) == "<=" ? "≤" : "≥", g.limit,
                  met ? "met" : "NOT MET");
    return buf;
}

inline void Row(const std::string& what, const std::string& ours, const std::string& ref, const std::string& ratio,
                const std::string& goal)
{
    std::printf("| %s | %s | %s | %s | %s |\n", what.c_str(), ours.c_str(), ref.c_str(), ratio.c_str(),
                goal.c_str());
    std::fflush(stdout);
}

inline void Failed(const std::string& what)
{
    Row(what, "failed", "", "", "");
}

// A row for a cost comparison (per-call times, ratio ours / reference).
inline void CostRow(const std::string& what, const Figure& f, Goal g = {})
{
    if (!f.ok)
        return Failed(what);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.3f×", f.ratio);
    Row(what, Time(f.ours), Time(f.ref), ratio, GoalText(f, g));
}

// A row for a thread scaling figure (calls per second of N threads vs 1).
// The goal column also gives what the machine gave a loop sharing nothing in
// the same rounds, and ours as a share of it: when other processes leave
// fewer cores than threads, the ratio cannot reach the goal whatever the
// code does, and the share shows whether ours lost anything beyond that.
inline void ScalingRow(const std::string& what, const Figure& f, Goal g = {})
{
    if (!f.ok)
        return Failed(what);
    char ours[48], ref[48], ratio[32], goal[192];
    std::snprintf(ours, sizeof ours, "%.0f calls/s", f.ours);
    std::snprintf(ref, sizeof ref, "%.0f calls/s (1 thread)", f.ref);
    std::snprintf(ratio, sizeof ratio, "%.3f×", f.ratio);
    std::snprintf(goal, sizeof goal, "%s (work sharing nothing: %.2f×; this row %.0f%% of that)", GoalText(f, g).c_str(), f.machine,
                  100 * f.ofMachine);
    Row(what, ours, ref, ratio, goal);
}

// A row for a throughput comparison given in bytes per call.
inline void RateRow(const std::string& what, const Figure& f, double bytesPerCall, Goal g = {})
{
    if (!f.ok)
        return Failed(what);
    char ours[32], ref[32], ratio[32];
    std::snprintf(ours, sizeof ours, "%.2f GB/s", bytesPerCall / f.ours / 1e9);
    std::snprintf(ref, sizeof ref, "%.2f GB/s", bytesPerCall / f.ref / 1e9);
    std::snprintf(ratio, sizeof ratio, "%.3f×", f.ratio);
    Row(what, ours, ref, ratio, GoalText(f, g));
}

} // namespace zirbench

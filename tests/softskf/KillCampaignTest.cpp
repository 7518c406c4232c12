// Kill campaign: a writer process changes the token (a file's content, or the
// PIN retry counter through a wrong PIN) and is killed with SIGKILL at a
// random instant of that change, over and over. After every kill the store
// must load, and it must hold either the state before the change or the
// state after it, never a mix. Prints a one-line figure; the random seed is
// in it, so a failing run can be repeated with SOFTSKF_KILL_SEED.
//
// SOFTSKF_KILL_ROUNDS sets the number of kills (default 10, the CI run);
// scripts/kill-campaign.sh runs 100.
#include "Fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace skftest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr ULONG kBlobSize = 256 * 1024;
const char kSerial[] = "KILL0001";

int envInt(const char* name, int fallback)
{
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

enum class Change { FileContent, RetryCounter };

// The writer: opens the token as a driver would, says "r", makes one change,
// says "d", then waits to be killed.
[[noreturn]] void writer(int out, Change change, uint8_t value) {
  Skf s;
  DEVHANDLE d = nullptr;
  HAPPLICATION a = nullptr;
  char apps[256] = {0};
  ULONG len = sizeof apps;
  if (!s.ok() || s.ConnectDev((LPSTR)kSerial, &d) || s.EnumApplication(d, apps, &len) ||
      s.OpenApplication(d, apps, &a))
    _exit(3);
  std::vector<uint8_t> data(kBlobSize, value);
  if (write(out, "r", 1) != 1) _exit(4);
  if (change == Change::FileContent) {
    s.WriteFile(a, (LPSTR) "blob", 0, data.data(), kBlobSize);
  } else {
    ULONG n = 0;
    s.VerifyPIN(a, USER_TYPE, (LPSTR) "00000000", &n);
  }
  if (write(out, "d", 1) != 1) _exit(5);
  for (;;) pause();
}

class KillCampaign : public TokenTest {
 protected:
  struct Round {
    bool finished = false;  // the writer said "d" before it died
    double atMs = 0;        // when the kill came, after the writer's "r"
  };

  // One writer; killed `killAfter` after it started its change, or left to
  // finish when killAfter is negative. Returns how long the change took when
  // it was left to finish.
  Round runWriter(Change change, uint8_t value, std::chrono::microseconds killAfter) {
    Round round;
    int pipeFd[2];
    EXPECT_EQ(pipe(pipeFd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFd[0]);
      writer(pipeFd[1], change, value);
    }
    close(pipeFd[1]);
    char c = 0;
    EXPECT_EQ(read(pipeFd[0], &c, 1), 1);
    const auto start = Clock::now();
    if (killAfter.count() >= 0) {
      std::this_thread::sleep_for(killAfter);
      kill(pid, SIGKILL);
      round.atMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    } else {
      EXPECT_EQ(read(pipeFd[0], &c, 1), 1);
      round.atMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fcntl(pipeFd[0], F_SETFL, O_NONBLOCK);
    round.finished = killAfter.count() < 0 || read(pipeFd[0], &c, 1) == 1;
    close(pipeFd[0]);
    return round;
  }

  // The blob's bytes, all equal; -1 when they are not (a torn write) or
  // the file cannot be read.
  int blobValue() {
    std::vector<uint8_t> buf(kBlobSize);
    ULONG got = 0;
    if (skf_->ReadFile(app_, (LPSTR) "blob", 0, kBlobSize, buf.data(), &got) != SAR_OK || got != kBlobSize)
      return -1;
    for (uint8_t b : buf)
      if (b != buf[0]) return -1;
    return buf[0];
  }

  ULONG remaining() {
    ULONG max = 0, rem = 0;
    BOOL def = FALSE;
    EXPECT_EQ(skf_->GetPINInfo(app_, USER_TYPE, &max, &rem, &def), SAR_OK);
    return rem;
  }
};

TEST_F(KillCampaign, StoreAlwaysLoadsWithTheOldOrTheNewState) {
  const int rounds = envInt("SOFTSKF_KILL_ROUNDS", 10);
  const unsigned seed = static_cast<unsigned>(envInt("SOFTSKF_KILL_SEED", static_cast<int>(std::random_device{}() >> 1)));
  std::mt19937 rng(seed);

  makeToken(kSerial, "init");
  open(kSerial);
  ASSERT_EQ(skf_->CreateFile(app_, (LPSTR) "blob", kBlobSize, 255, 255), SAR_OK);
  closeAll();

  // How long each kind of change takes here, so the kills spread over all
  // of it (and a little after).
  uint8_t value = 0;
  auto median = [&](Change change) {
    std::vector<double> took;
    for (int i = 0; i < 3; ++i)
      took.push_back(runWriter(change, ++value, std::chrono::microseconds(-1)).atMs);
    std::sort(took.begin(), took.end());
    return took[1];
  };
  const double fileMs = median(Change::FileContent);
  const double pinMs = median(Change::RetryCounter);
  open(kSerial);
  login();
  closeAll();
  auto killAt = [&](Change change) {
    const double ms = change == Change::FileContent ? fileMs : pinMs;
    std::uniform_int_distribution<long> when(0, static_cast<long>(ms * 1100) + 1);
    return std::chrono::microseconds(when(rng));
  };

  int loaded = 0, oldState = 0, newState = 0, torn = 0, finishedBeforeKill = 0;
  for (int i = 0; i < rounds && !HasFatalFailure(); ++i) {
    const Change change = i % 2 ? Change::RetryCounter : Change::FileContent;
    open(kSerial);
    const int before = change == Change::FileContent ? blobValue() : static_cast<int>(remaining());
    closeAll();
    const uint8_t next = static_cast<uint8_t>(value + 1);
    Round r = runWriter(change, next, killAt(change));
    finishedBeforeKill += r.finished;

    // The store loads ...
    open(kSerial);
    if (HasFatalFailure()) break;
    ++loaded;
    // ... with the state before or after the change.
    if (change == Change::FileContent) {
      const int now = blobValue();
      if (now == before) {
        ++oldState;
      } else if (now == next) {
        ++newState;
        value = next;
      } else {
        ++torn;
      }
      EXPECT_TRUE(now == before || now == next) << "round " << i << ": blob holds " << now;
    } else {
      const int now = static_cast<int>(remaining());
      if (now == before) {
        ++oldState;
      } else if (now == before - 1) {
        ++newState;
      } else {
        ++torn;
      }
      EXPECT_TRUE(now == before || now == before - 1) << "round " << i << ": " << now << " tries left";
      EXPECT_FALSE(r.finished && now == before) << "round " << i << ": a finished change was lost";
      login();  // back to the full count for the next round
    }
    if (change == Change::FileContent && r.finished) {
      EXPECT_EQ(value, next) << "round " << i << ": a finished change was lost";
    }
    closeAll();
  }
  EXPECT_EQ(runCli(std::string("pin-info --serial ") + kSerial).exitCode, 0);
  // The next write sweeps what killed writers left behind.
  open(kSerial);
  ASSERT_EQ(skf_->CreateFile(app_, (LPSTR) "sweep", 1, 255, 255), SAR_OK);
  closeAll();
  const bool swept = runShell("ls -a '" + store_->dir() + "/" + kSerial + "' | grep -q tmp") != 0;
  EXPECT_TRUE(swept);

  std::printf("kill campaign: %d writers killed at random points (up to 1.1 times a change: file content %.1f ms, "
              "retry counter %.1f ms; seed %u); store loaded %d/%d; state old %d, new %d, torn %d; killed "
              "mid-change %d, after it %d; temporary files swept: %s\n",
              rounds, fileMs, pinMs, seed, loaded, rounds, oldState, newState, torn, rounds - finishedBeforeKill,
              finishedBeforeKill, swept ? "yes" : "no");
  std::fflush(stdout);
}

}  // namespace
}  // namespace skftest

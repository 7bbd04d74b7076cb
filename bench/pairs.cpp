/*
 * pairs.cpp --
 *
 *	Runs two commands as pairs in turn and compares them: each pair runs
 *	the subject and the yardstick back to back (the order alternating
 *	from pair to pair, so that neither always runs on what the other
 *	left warm), and the subject's time divided by the yardstick's in the
 *	same pair is that pair's ratio. Drift in the machine's load falls on
 *	both runs of a pair alike, so the ratios' median is steadier than a
 *	ratio of two medians taken minutes apart.
 *
 *	stowcask_pairs PAIRS WARMUP N SUBJECT(N words) YARDSTICK(rest)
 *
 *	N is the number of words of the subject's command line; the rest of
 *	the arguments are the yardstick's. A command's leading words of the
 *	form NAME=VALUE are set in its environment only, as env(1) takes
 *	them (so that one of the two may run with a variable the other does
 *	not see). Each command runs WARMUP times
 *	first (not counted), then PAIRS pairs. Standard input is /dev/null,
 *	standard output and error are discarded; a run that fails (status
 *	other than 0, or a signal) stops the measurement with status 1.
 *
 *	Prints one line of numbers, separated by spaces:
 *	  wall-time ratio: median, 25th and 75th percentile, minimum, maximum
 *	  processor-time (user + system) ratio: median
 *	  subject, yardstick: median wall time (ms)
 *	  subject, yardstick: median processor time (ms)
 *	  subject, yardstick: median peak resident memory (KiB)
 *
 *	Pin the process to one core (taskset) to pin the children as well.
 */

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

/* A command line and the environment it runs with. */
struct Command {
    std::vector<char *> argv;
    std::vector<char *> env;
};

/* Whether a word has the form NAME=VALUE of an environment assignment. */
bool IsAssignment(const char *word)
{
    const char *eq = std::strchr(word, '=');
    if (eq == nullptr || eq == word || std::isdigit(*word) != 0) {
        return false;
    }
    return std::all_of(word, eq, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

/*
 * The command of the words [first, last): its leading assignments go in
 * front of this process's environment, whose entries of the same names
 * are left out; both lists end in a null.
 */
Command MakeCommand(char **first, char **last)
{
    Command command;
    while (first != last && IsAssignment(*first)) {
        command.env.push_back(*first++);
    }
    size_t assigned = command.env.size();
    for (char **e = environ; *e != nullptr; e++) {
        bool same = std::any_of(
            command.env.begin(), command.env.begin() + assigned, [&](char *a) {
                size_t n = static_cast<size_t>(std::strchr(a, '=') - a) + 1;
                return std::strncmp(a, *e, n) == 0;
            });
        if (!same) {
            command.env.push_back(*e);
        }
    }
    command.env.push_back(nullptr);
    command.argv.assign(first, last);
    command.argv.push_back(nullptr);
    return command;
}

/* What one run cost. */
struct Run {
    double wallMs;
    double cpuMs;
    long peakKiB;
};

double Milliseconds(const timeval &tv)
{
    return static_cast<double>(tv.tv_sec) * 1e3
           + static_cast<double>(tv.tv_usec) / 1e3;
}

/*
 *----------------------------------------------------------------------
 *
 * RunOnce --
 *
 *	Runs argv once with the standard channels on /dev/null and measures
 *	it: wall time from before the spawn to after the wait, and the
 *	child's own processor time and peak resident memory from wait4.
 *
 * Results:
 *	The measurement; ends the process with status 1 when the command
 *	cannot be started or does not exit with status 0.
 *
 *----------------------------------------------------------------------
 */

Run RunOnce(const Command &command)
{
    const std::vector<char *> &argv = command.argv;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                           command.env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        std::fprintf(stderr, "stowcask_pairs: cannot run %s: %s\n", argv[0],
                     std::strerror(err));
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("stowcask_pairs: wait4");
            std::exit(1);
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "stowcask_pairs: %s failed (status %d)\n", argv[0],
                     status);
        std::exit(1);
    }
    double wall = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3
                  + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
    return {wall, Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime),
            usage.ru_maxrss};
}

/* The value below which the fraction q of the values lies (nearest rank). */
double Quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    auto index = static_cast<size_t>(
        std::lround(q * static_cast<double>(values.size() - 1)));
    return values[index];
}

double Median(const std::vector<double> &values)
{
    return Quantile(values, 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: stowcask_pairs PAIRS WARMUP N "
                             "SUBJECT... YARDSTICK...\n");
        return 2;
    }
    long pairs = std::strtol(argv[1], nullptr, 10);
    long warmup = std::strtol(argv[2], nullptr, 10);
    long words = std::strtol(argv[3], nullptr, 10);
    if (pairs < 1 || warmup < 0 || words < 1 || words >= argc - 4) {
        std::fprintf(stderr, "stowcask_pairs: bad PAIRS, WARMUP or N\n");
        return 2;
    }
    Command subject = MakeCommand(argv + 4, argv + 4 + words);
    Command yardstick = MakeCommand(argv + 4 + words, argv + argc);
    if (subject.argv.size() < 2 || yardstick.argv.size() < 2) {
        std::fprintf(stderr, "stowcask_pairs: a command has no program\n");
        return 2;
    }

    for (long i = 0; i < warmup; i++) {
        RunOnce(subject);
        RunOnce(yardstick);
    }
    std::vector<double> wallRatio;
    std::vector<double> cpuRatio;
    std::vector<double> wall[2];
    std::vector<double> cpu[2];
    std::vector<double> peak[2];
    for (long i = 0; i < pairs; i++) {
        Run runs[2];
        if (i % 2 == 0) {
            runs[0] = RunOnce(subject);
            runs[1] = RunOnce(yardstick);
        } else {
            runs[1] = RunOnce(yardstick);
            runs[0] = RunOnce(subject);
        }
        for (int k = 0; k < 2; k++) {
            wall[k].push_back(runs[k].wallMs);
            cpu[k].push_back(runs[k].cpuMs);
            peak[k].push_back(static_cast<double>(runs[k].peakKiB));
        }
        wallRatio.push_back(runs[0].wallMs / runs[1].wallMs);
        /* A run shorter than the clock's tick may count no processor time. */
        if (runs[1].cpuMs > 0) {
            cpuRatio.push_back(runs[0].cpuMs / runs[1].cpuMs);
        }
    }
    std::printf("%.4f %.4f %.4f %.4f %.4f %.4f %.3f %.3f %.3f %.3f %.0f %.0f\n",
                Median(wallRatio), Quantile(wallRatio, 0.25),
                Quantile(wallRatio, 0.75), Quantile(wallRatio, 0),
                Quantile(wallRatio, 1),
                cpuRatio.empty() ? 0.0 : Median(cpuRatio), Median(wall[0]),
                Median(wall[1]), Median(cpu[0]), Median(cpu[1]),
                Median(peak[0]), Median(peak[1]));
    return 0;
}

// kelvo_bench: where the updater's time goes, as ratios each measured side by
// side in the same run (scripts/bench). Not a test: the figures depend on the
// machine, so every line shows the median and the spread of several runs.
//
//   kelvo_bench [--runs N] [--rows 1,2,3,4] [--latency MS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <thread>

#include "bench.h"
#include "driver/driver.h"
#include "driver/updater_app.h"

#ifndef KELVO_BENCH_SIM_PROGRAM
#error "KELVO_BENCH_SIM_PROGRAM names the simulated-host KelvoFWUpdate.exe"
#endif

namespace bench {

// Runs the benchmark: main parses the options, calls the measuring function of each wanted row in
// the fixed order 1 to 4, gathers the returned lines and prints them as one table of medians and
// spreads. A row that throws is reported on stderr and makes the exit code 1, but the other rows
// still run. Series gives each line its median, low and high over the runs. PollUntil and
// MachineText serve the row functions, which poll for readiness and write machine files for the
// simulated host.
double Millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts a copy so the stored run order stays as measured. With an even count it averages the two
// middle values, e.g. {3, 1, 4, 2} sorts to 1 2 3 4 and gives (2 + 3) / 2 = 2.5. No values give 0,
// as Low and High do.
double Series::Median() const
{
    if (values.empty())
        return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Series::Low() const
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Series::High() const
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void PollUntil(const std::string &what, const std::function<bool()> &ready,
               std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    // Readiness is tested before the deadline, so a condition that is already true returns without
    // sleeping. Even after the deadline passes, one more call of ready runs before the throw.
    while (!ready()) {
        if (Clock::now() > end)
            throw kd::Error("timed out after " + std::to_string(timeout.count()) +
                            " ms waiting for " + what);
        Sleep(1);
    }
}

std::wstring SimProgram()
{
    return kd::WindowsPath(KELVO_BENCH_SIM_PROGRAM);
}

std::wstring SimLibrary()
{
    return kd::WindowsPath(KELVO_BENCH_SIM_LIBRARY);
}

// Each disk becomes a [disk] section whose serial is 1000 plus its number under a KVB or WDB
// prefix, e.g. disk 3 gives KVB1003. The volumes and latency_ms keys appear only when they are
// set.
std::string MachineText(const std::vector<DiskSpec> &disks)
{
    std::ostringstream out;
    out << "# written by kelvo_bench\n";
    for (const DiskSpec &d : disks) {
        out << "\n[disk]\nnumber = " << d.number << "\n";
        if (d.kelvo) {
            // "VD410 1TB V1.4.1 0badc0de": model and capacity lead.
            std::istringstream words(d.firmware);
            std::string model, capacity;
            words >> model >> capacity;
            std::string product = model;
            // Pads the model with blanks, or cuts it, to exactly 16 characters inside the quotes.
            product.resize(16, ' ');
            out << "serial = KVB" << 1000 + d.number << "\n"
                << "vendor = \"Kelvo   \"\nproduct = \"" << product << "\"\n"
                << "capacity = " << capacity << "\n"
                << "friendly_name = Kelvo " << model << " USB Device\n"
                << "firmware = " << d.firmware << "\n";
        } else {
            out << "serial = WDB" << 1000 + d.number << "\n"
                << "vendor = \"WDC     \"\nproduct = \"WD10EZEX-08WN4A0\"\n"
                << "capacity = 1TB\nfriendly_name = WDC WD10EZEX-08WN4A0\n";
        }
        if (!d.volumes.empty())
            out << "volumes = " << d.volumes << "\n";
        if (d.latency_ms)
            out << "latency_ms = " << d.latency_ms << "\n";
    }
    return out.str();
}

namespace {

// Fewer decimals as the value grows: 123.4 prints "123", 12.34 prints "12.3" and 1.234 prints
// "1.23".
std::string Figure(double v)
{
    char text[32];
    if (v >= 100)
        snprintf(text, sizeof text, "%.0f", v);
    else if (v >= 10)
        snprintf(text, sizeof text, "%.1f", v);
    else
        snprintf(text, sizeof text, "%.2f", v);
    return text;
}

void Print(const std::vector<Line> &lines)
{
    printf("%-3s %-54s %9s  %-19s %-10s %s\n", "row", "measure", "median", "spread (min-max)",
           "goal", "result");
    for (const Line &l : lines) {
        const std::string spread = Figure(l.figure.Low()) + " - " + Figure(l.figure.High());
        const std::string median = Figure(l.figure.Median()) + (l.unit.empty() ? "" : " " + l.unit);
        printf("%-3s %-54s %9s  %-19s %-10s %s\n", l.row.c_str(), l.what.c_str(), median.c_str(),
               spread.c_str(), l.goal.c_str(), l.goal.empty() ? "" : l.met ? "met" : "not met");
    }
}

bool Wanted(const Options &o, int row)
{
    return std::find(o.rows.begin(), o.rows.end(), row) != o.rows.end();
}

// An unknown argument, or an option given without a value, prints usage and exits with 2. A
// non-numeric or low --runs or --latency becomes 1.
Options ParseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--runs" && value) {
            o.runs = std::max(1, atoi(value));
            ++i;
        } else if (arg == "--latency" && value) {
            o.latency_ms = uint32_t(std::max(1, atoi(value)));
            ++i;
        } else if (arg == "--rows" && value) {
            o.rows.clear();
            // Keeps every digit 1 to 4 and skips everything else, so "1,3" gives {1, 3}. A
            // repeated digit still runs its row once, because Wanted only tests membership.
            for (const char *p = value; *p; ++p)
                if (*p >= '1' && *p <= '4')
                    o.rows.push_back(*p - '0');
            ++i;
        } else {
            fprintf(stderr, "usage: kelvo_bench [--runs N] [--rows 1,2,3,4] [--latency MS]\n");
            exit(2);
        }
    }
    return o;
}

}  // namespace

}  // namespace bench

int main(int argc, char **argv)
{
    using namespace bench;
    const Options options = ParseOptions(argc, argv);
    printf("kelvo_bench: %d runs per figure, %u hardware threads\n\n", options.runs,
           std::thread::hardware_concurrency());
    fflush(stdout);

    std::vector<Line> table;
    int failed = 0;
    // The order of this table, not the order given to --rows, sets the order in which rows run and
    // print.
    const struct {
        int row;
        std::vector<Line> (*measure)(const Options &);
    } rows[] = {{1, ChunkPath}, {2, FourDriveUpdate}, {3, RefreshOf32Disks}, {4, StartAndSlowPass}};
    for (const auto &r : rows) {
        if (!Wanted(options, r.row))
            continue;
        try {
            const auto start = Clock::now();
            std::vector<Line> lines = r.measure(options);
            table.insert(table.end(), lines.begin(), lines.end());
            fprintf(stderr, "row %d measured in %.1f s\n", r.row, Millis(Clock::now() - start) / 1000);
        } catch (const std::exception &e) {
            fprintf(stderr, "row %d failed: %s\n", r.row, e.what());
            ++failed;
        }
    }
    printf("\n");
    Print(table);
    fflush(stdout);
    return failed ? 1 : 0;
}

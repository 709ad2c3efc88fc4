// brondel-bench: end-to-end throughput of brondel against the literal model
// and, on one core, against the anchor (fast_float alone over the same
// text in memory, built for this CPU and timed in the same rounds), on one
// generated stack, with medians of several runs.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "file_support.h"
#include "io/os/cpus.h"
#include "process_support.h"
#include "stack_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options : brondel::bench::CommonOptions {
  Options() {
    values = 10'000'000;
    runs = 11;
  }
  int modelRuns = 3;
  bool tenfold = true;  // also measure peak memory on a stack ten times the size
  std::string style = "mixed";
  std::string styles;   // with a list of styles: one core alone against the anchor, a row a style
  std::string against;  // another brondel (an earlier build, say) timed in turn with this one
  std::string anchor;   // brondel-anchor, built for this CPU
};

std::uint64_t fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<std::uint64_t>(in.tellg());
}

// The anchor once, in a process of its own on the one-core runs' CPU, in the
// same round as them: it reads the stack into memory, and writes the
// seconds its parse took to `secondsFile`.
double runAnchor(const Options& o, const std::string& stack, const char* option, const std::string& secondsFile) {
  const brondel::test::ProcessResult r =
      brondel::test::runProcess({"/usr/bin/taskset", "-c", "0", o.anchor, stack, option, secondsFile});
  const double seconds = std::atof(brondel::test::readFile(secondsFile).c_str());
  if (r.status != 0 || seconds <= 0) {
    std::fprintf(stderr, "the anchor failed with status %d\n", r.status);
    std::exit(1);
  }
  return seconds;
}

// One way of running a conversion: which command, to which output.
struct Way {
  const char* name;
  bool oneCore;  // limited to one CPU with taskset
  enum Target { NewFile, DevNull, Pipe, TwoProcesses, TwoProcessesToFiles } target;
  bool against;  // the other build instead of this one
};

struct Timing {
  double median;
  double fastest;
};

struct Row {
  std::vector<Timing> ways;  // in the order of the ways measured
  // Each run's seconds, a way's or the anchor's, run after run: a ratio
  // is taken run by run, between times the same machine saw, and then its
  // median, which a slow minute in between does not move.
  std::vector<std::vector<double>> runs;
  std::vector<double> anchorRuns;
  double ratio(const std::vector<double>& numerator, std::size_t denominator, double factor = 1) const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < numerator.size(); ++i) ratios.push_back(factor * numerator[i] / runs[denominator][i]);
    return brondel::bench::median(ratios);
  }
  // Way a's time over way b's, times `factor` (2 against a pair of runs at once).
  double ratio(std::size_t a, std::size_t b, double factor = 1) const { return ratio(runs[a], b, factor); }
  double modelSeconds;
  long peakKiB;
};

std::vector<Way> waysFor(const Options& o) {
  std::vector<Way> ways = {{"file", false, Way::NewFile, false},
                           {"file, 1 core", true, Way::NewFile, false},
                           {"/dev/null", false, Way::DevNull, false},
                           {"/dev/null, 1 core", true, Way::DevNull, false},
                           {"pipe", false, Way::Pipe, false},
                           {"pipe, 1 core", true, Way::Pipe, false},
                           {"two 1-core runs at once", true, Way::TwoProcesses, false},
                           {"two 1-core runs at once, files", true, Way::TwoProcessesToFiles, false}};
  if (!o.against.empty()) {
    ways.push_back({"other build, file, 1 core", true, Way::NewFile, true});
    ways.push_back({"other build, file", false, Way::NewFile, true});
    ways.push_back({"other build, pipe", false, Way::Pipe, true});
  }
  return ways;
}

std::vector<std::string> commandFor(const Options& o, const Way& way, const std::string& stack, const std::string& out,
                                    const char* option) {
  const std::string program = way.against ? o.against : o.binDir + "/brondel";
  const std::string taskset = way.oneCore ? "/usr/bin/taskset -c 0 " : "";
  if (way.target == Way::TwoProcesses) {
    // What this machine gives two independent processes: the ceiling for two cores.
    const std::string run = "'" + program + "' '" + stack + "' /dev/null " + option;
    return {"/bin/sh", "-c", "/usr/bin/taskset -c 0 " + run + " & /usr/bin/taskset -c 1 " + run + "; wait"};
  }
  if (way.target == Way::TwoProcessesToFiles) {
    // The same for file to file: each writes a new file of its own.
    const std::string run = "'" + program + "' '" + stack + "' '" + out + "'";
    return {"/bin/sh", "-c",
            "rm -f '" + out + ".0' '" + out + ".1'; /usr/bin/taskset -c 0 " + run + ".0 " + option +
                " & /usr/bin/taskset -c 1 " + run + ".1 " + option + "; wait; rm -f '" + out + ".0' '" + out + ".1'"};
  }
  if (way.target == Way::Pipe) {
    return {"/bin/sh", "-c",
            "cat '" + stack + "' | " + taskset + "'" + program + "' /dev/stdin '" + out + "' " + option};
  }
  std::vector<std::string> command;
  if (way.oneCore) command = {"/usr/bin/taskset", "-c", "0"};
  command.insert(command.end(), {program, stack, way.target == Way::DevNull ? "/dev/null" : out, option});
  return command;
}

// Times every way in turn, run after run, so that all see the same machine;
// each run writes a new output file.
Row measureEndToEnd(const Options& o, const std::string& stack, const char* option) {
  const std::string out = o.dir + "/brondel-bench.out";
  const std::string modelOut = o.dir + "/brondel-bench.model.out";
  const std::vector<Way> ways = waysFor(o);
  std::vector<std::vector<double>> times(ways.size());
  std::vector<double> anchorTimes;
  Row row{};
  for (int i = 0; i < o.runs; ++i) {
    for (std::size_t w = 0; w < ways.size(); ++w) {
      std::remove(out.c_str());
      const brondel::test::ProcessResult r = brondel::test::runProcess(commandFor(o, ways[w], stack, out, option));
      if (r.status != 0) {
        std::fprintf(stderr, "brondel (%s) failed with status %d\n", ways[w].name, r.status);
        std::exit(1);
      }
      times[w].push_back(r.seconds);
      if (w == 0) row.peakKiB = std::max(row.peakKiB, r.peakKiB);
    }
    anchorTimes.push_back(runAnchor(o, stack, option, o.dir + "/brondel-bench.anchor"));
  }
  row.anchorRuns = std::move(anchorTimes);
  row.runs = times;
  row.ways.reserve(times.size());
  for (std::vector<double>& t : times)
    row.ways.push_back({brondel::bench::median(t), *std::min_element(t.begin(), t.end())});
  brondel::test::runProcess({o.binDir + "/brondel", stack, out, option});
  std::vector<double> modelTimes;
  modelTimes.reserve(static_cast<std::size_t>(o.modelRuns));
  for (int i = 0; i < o.modelRuns; ++i) {
    modelTimes.push_back(brondel::test::runProcess({o.binDir + "/brondel-model", stack, modelOut, option}).seconds);
  }
  row.modelSeconds = brondel::bench::median(modelTimes);
  if (!brondel::test::sameFileContent(out, modelOut)) {
    std::fprintf(stderr, "brondel and the model disagree on %s %s\n", stack.c_str(), option);
    std::exit(1);
  }
  std::remove(out.c_str());
  std::remove(modelOut.c_str());
  return row;
}

// One core alone, a style at a time: brondel file to file and to
// /dev/null against the anchor (and the other build, when given), in turn
// run after run, as ratios (the anchor's time / brondel's: above 1, brondel
// is faster).
int measureStyles(const Options& o) {
  std::vector<std::string> names;
  for (std::size_t from = 0; from <= o.styles.size();) {
    const std::size_t comma = std::min(o.styles.find(',', from), o.styles.size());
    names.push_back(o.styles.substr(from, comma - from));
    from = comma + 1;
  }
  std::vector<Way> ways = {{"file, 1 core", true, Way::NewFile, false},
                           {"/dev/null, 1 core", true, Way::DevNull, false}};
  if (!o.against.empty()) {
    ways.push_back({"other build, file, 1 core", true, Way::NewFile, true});
    ways.push_back({"other build, /dev/null, 1 core", true, Way::DevNull, true});
  }
  std::printf(
      "one core (taskset -c 0), %llu values a style, medians of %d runs of the run-by-run ratios; anchor: "
      "fast_float's\n"
      "loop over the text in memory, built for this CPU. A ratio above 1: brondel is faster.\n\n",
      static_cast<unsigned long long>(o.values), o.runs);
  std::printf(
      "| style | MB | precision | brondel MB/s, /dev/null | anchor / brondel, file | anchor / brondel, /dev/null |%s\n",
      o.against.empty() ? "" : " other / this, file | other / this, /dev/null |");
  std::printf("|---|---|---|---|---|---|%s\n", o.against.empty() ? "" : "---|---|");
  const std::string stack = o.dir + "/brondel-bench.style.stack";
  const std::string out = o.dir + "/brondel-bench.style.out";
  for (const std::string& name : names) {
    brondel::bench::ValueStyle style{};
    if (!brondel::bench::parseValueStyle(name, style)) {
      std::fprintf(stderr, "unknown style %s\n", name.c_str());
      return 1;
    }
    if (!brondel::bench::writeStackFile(stack.c_str(), o.values, style)) {
      std::perror(stack.c_str());
      return 1;
    }
    const double mb = static_cast<double>(fileSize(stack)) / 1e6;
    for (const char* option : {"-f:s", "-f:d"}) {
      std::vector<std::vector<double>> times(ways.size());
      std::vector<double> anchor;
      for (int i = 0; i < o.runs; ++i) {
        for (std::size_t w = 0; w < ways.size(); ++w) {
          std::remove(out.c_str());
          const brondel::test::ProcessResult r = brondel::test::runProcess(commandFor(o, ways[w], stack, out, option));
          if (r.status != 0) {
            std::fprintf(stderr, "brondel (%s) failed with status %d on %s\n", ways[w].name, r.status, name.c_str());
            return 1;
          }
          times[w].push_back(r.seconds);
        }
        anchor.push_back(runAnchor(o, stack, option, o.dir + "/brondel-bench.anchor"));
      }
      const auto ratio = [](const std::vector<double>& over, const std::vector<double>& under) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < over.size(); ++i) ratios.push_back(over[i] / under[i]);
        return brondel::bench::median(ratios);
      };
      std::printf("| %s | %.0f | %s | %.0f | %.2f | %.2f |", name.c_str(), mb, option[3] == 's' ? "single" : "double",
                  mb / brondel::bench::median(times[1]), ratio(anchor, times[0]), ratio(anchor, times[1]));
      if (!o.against.empty()) std::printf(" %.3f | %.3f |", ratio(times[2], times[0]), ratio(times[3], times[1]));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::remove(stack.c_str());
  std::remove(out.c_str());
  return 0;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  o.binDir = brondel::bench::buildDirOf(argv[0]);
  o.anchor = o.binDir + "/bench/brondel-anchor";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (brondel::bench::takeCommonOption(o, arg, next)) {
      ++i;
    } else if (arg == "--model-runs") {
      o.modelRuns = std::atoi(next), ++i;
    } else if (arg == "--style") {
      o.style = next, ++i;
    } else if (arg == "--styles") {
      o.styles = next, ++i;
    } else if (arg == "--against-bin") {
      o.against = next, ++i;
    } else if (arg == "--no-tenfold") {
      o.tenfold = false;
    } else {
      std::fprintf(stderr,
                   "usage: brondel-bench [--values N] [--runs R] [--model-runs R] [--style STYLE | --styles S,S,...]\n"
                   "                     [--dir DIR] [--bin-dir DIR] [--against-bin BRONDEL] [--no-tenfold]\n"
                   "styles: mixed integers long fixed scientific g shortest32 shortest64 random-mixed wide\n");
      std::exit(1);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  if (!o.styles.empty()) return measureStyles(o);
  brondel::bench::ValueStyle style{};
  if (!brondel::bench::parseValueStyle(o.style, style)) {
    std::fprintf(stderr, "unknown style %s\n", o.style.c_str());
    return 1;
  }
  const std::string stack = o.dir + "/brondel-bench.stack";
  if (!brondel::bench::writeStackFile(stack.c_str(), o.values, style)) {
    std::perror(stack.c_str());
    return 1;
  }
  const double mb = static_cast<double>(fileSize(stack)) / 1e6;
  // The anchor runs in a process of its own, so this one stays small for
  // the children's peak memory.
  Row rows[2] = {measureEndToEnd(o, stack, "-f:s"), measureEndToEnd(o, stack, "-f:d")};
  long tenfoldPeak = 0;
  if (o.tenfold) {
    const std::string big = o.dir + "/brondel-bench.tenfold.stack";
    const std::string out = o.dir + "/brondel-bench.tenfold.out";
    if (!brondel::bench::writeStackFile(big.c_str(), o.values * 10, style)) {
      std::perror(big.c_str());
      return 1;
    }
    for (const char* option : {"-f:s", "-f:d"}) {
      tenfoldPeak = std::max(tenfoldPeak, brondel::test::runProcess({o.binDir + "/brondel", big, out, option}).peakKiB);
    }
    std::remove(big.c_str());
    std::remove(out.c_str());
  }
  std::remove(stack.c_str());

  std::printf(
      "stack: %llu %s values, %.1f MB; medians of %d runs (model: %d), page cache warm; a ratio is the median of\n"
      "the ratios run by run (the anchor runs on the one-core runs' CPU in each run)\n\n",
      static_cast<unsigned long long>(o.values), o.style.c_str(), mb, o.runs, o.modelRuns);
  const std::vector<Way> ways = waysFor(o);
  std::printf(
      "| precision | brondel MB/s | brondel Mvalues/s | model MB/s | brondel / model | anchor MB/s | "
      "brondel on 1 core / anchor, file | the same, /dev/null | peak RSS |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const double seconds = r.ways[0].median;
    std::printf("| %s | %.0f | %.1f | %.0f | %.1fx | %.0f | %.2f | %.2f | %.1f MiB |\n",
                &r == rows ? "single" : "double", mb / seconds, static_cast<double>(o.values) / seconds / 1e6,
                mb / r.modelSeconds, r.modelSeconds / seconds, mb / brondel::bench::median(r.anchorRuns),
                r.ratio(r.anchorRuns, 1), r.ratio(r.anchorRuns, 3), static_cast<double>(r.peakKiB) / 1024);
  }
  std::printf(
      "\nbrondel on %u CPUs against the same binary on one (taskset -c 0). The machine's ceiling is what two\n"
      "one-core runs at once get done against one alone (2 x one's time / the pair's). Then each way's MB/s\n"
      "(the pair's counts one stack). The ceiling for file to file is two such runs writing files. \"Of the\n"
      "ceiling\" is a speedup divided by its ceiling (file by the files' one, the others by /dev/null's):\n\n",
      brondel::io::os::usableCpuCount());
  std::printf(
      "| precision | speedup, file | speedup, /dev/null | speedup, pipe | machine's ceiling | ceiling, files | "
      "of the ceiling: file | /dev/null | pipe |");
  for (const Way& way : ways) std::printf(" %s |", way.name);
  std::printf("\n|---|---|---|---|---|---|---|---|---|");
  for (std::size_t w = 0; w < ways.size(); ++w) std::printf("---|");
  std::printf("\n");
  for (const Row& r : rows) {
    const double fileSpeedup = r.ratio(1, 0);
    const double pipeSpeedup = r.ratio(5, 4);
    const double nullSpeedup = r.ratio(3, 2);
    const double ceiling = r.ratio(3, 6, 2);
    const double filesCeiling = r.ratio(1, 7, 2);
    std::printf("| %s | %.2fx | %.2fx | %.2fx | %.2fx | %.2fx | %.2f | %.2f | %.2f |", &r == rows ? "single" : "double",
                fileSpeedup, nullSpeedup, pipeSpeedup, ceiling, filesCeiling, fileSpeedup / filesCeiling,
                nullSpeedup / ceiling, pipeSpeedup / ceiling);
    for (const Timing& t : r.ways) std::printf(" %.0f |", mb / t.median);
    std::printf("\n");
  }
  if (!o.against.empty()) {
    std::printf(
        "\nthis build against %s (its time / this build's: median of the run-by-run ratios, ratio of the fastest "
        "runs):\n\n",
        o.against.c_str());
    std::printf("| precision | file, 1 core | file, all CPUs | pipe, all CPUs |\n|---|---|---|---|\n");
    for (const Row& r : rows) {
      const auto ratio = [&r](std::size_t other, std::size_t own) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f, %.3f", r.ratio(other, own),
                      r.ways[other].fastest / r.ways[own].fastest);
        return std::string(text);
      };
      std::printf("| %s | %s | %s | %s |\n", &r == rows ? "single" : "double", ratio(8, 1).c_str(), ratio(9, 0).c_str(),
                  ratio(10, 4).c_str());
    }
  }
  if (o.tenfold) {
    std::printf("\npeak RSS for %llu values (ten times the stack): %.1f MiB\n",
                static_cast<unsigned long long>(o.values) * 10, static_cast<double>(tenfoldPeak) / 1024);
  }
  return 0;
}

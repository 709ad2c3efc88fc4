// brondel-bench-compressed: brondel reading a compressed stack directly,
// against the same stack decompressed by the format's own command into a
// pipe, and against the library decompressing alone; medians of several
// runs, taken in turn so that every way sees the same machine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_options.h"
#include "process_support.h"
#include "stack_generator.h"

namespace {

// Generates a stack of mixed values and converts it once with brondel to get a reference output.
// Then, for each chosen format, it compresses the stack with the format's own command and times
// every way from waysFor, run after run in turn. Each way that writes the binary stack is checked
// byte for byte against the reference, and any failure or mismatch ends the program with status 1.
// Each format gets one table row: the uncompressed stack's MB over each way's median seconds,
// ratios of medians against brondel direct, and the direct way's peak RSS.
struct Options : brondel::bench::CommonOptions {
  Options() {
    values = 11'400'000;  // some 126 MB
    runs = 5;
  }
  std::vector<std::string> formats = {"gzip", "zstd", "xz", "bzip2"};
};

// Found by its name in the --formats list; `suffix` is appended to the stack's path to name the
// compressed file.
struct Format {
  std::string name;
  std::string compress;    // the command that writes the file, at its default level
  std::string decompress;  // the command that writes its content to standard output
  std::string suffix;
};

// Only these names are accepted: main stops with status 1 on any other name in --formats.
const Format kFormats[] = {
    {"gzip", "gzip -c", "gzip -dc", ".gz"},
    {"zstd", "zstd -q -c", "zstd -q -dc", ".zst"},
    {"xz", "xz -c", "xz -dc", ".xz"},
    {"bzip2", "bzip2 -c", "bzip2 -dc", ".bz2"},
};

// Puts single quotes around a path so that spaces in it survive the /bin/sh command lines built
// below.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Goes through /bin/sh -c so that the `>` redirection in the compress command works; only the exit
// status is returned.
int shell(const std::string& command) { return brondel::test::runProcess({"/bin/sh", "-c", command}).status; }

struct Way {
  std::string name;
  std::vector<std::string> command;
  bool producesOutput;  // writes the binary stack to `out`
};

// The ways in the order the table shows them; gzip's last is zlib's inflate.
std::vector<Way> waysFor(const Options& o, const Format& f, const std::string& stack, const std::string& file,
                         const std::string& out) {
  const std::string brondel = o.binDir + "/brondel";
  const std::string decompress = o.binDir + "/bench/brondel-decompress";
  // The format's command decompresses into brondel reading /dev/stdin, so this way writes `out`
  // too and is checked like the direct one.
  const std::string pipe = f.decompress + " " + quoted(file) + " | " + quoted(brondel) + " /dev/stdin " + quoted(out);
  // What the machine allows when decompressing and converting overlap: the
  // two as separate processes, each on a core of its own.
  const std::string pair = "/usr/bin/taskset -c 0 " + quoted(decompress) + " " + quoted(file) +
                           " & /usr/bin/taskset -c 1 " + quoted(brondel) + " " + quoted(stack) + " " +
                           quoted(out + ".pair") + "; wait";
  // main reads the medians by position: 0 direct, 1 pipe, 2 library alone, 3 command alone, 4
  // overlap ceiling, and 5 zlib when present.
  std::vector<Way> ways = {
      {"brondel direct", {brondel, file, out}, true},
      {"pipe", {"/bin/sh", "-c", pipe}, true},
      {"library alone", {decompress, file}, false},
      {"command alone", {"/bin/sh", "-c", f.decompress + " " + quoted(file) + " >/dev/null"}, false},
      {"overlap ceiling", {"/bin/sh", "-c", pair}, false},
  };
  // The sixth way exists only for gzip; main detects it by the medians' size.
  if (f.name == "gzip") ways.push_back({"zlib alone", {decompress, "--zlib", file}, false});
  return ways;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  o.binDir = brondel::bench::buildDirOf(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (brondel::bench::takeCommonOption(o, arg, next)) {
      ++i;
    } else if (arg == "--formats") {
      o.formats.clear();
      std::string list = next;
      ++i;
      // `<=` keeps an empty piece after a trailing comma. For "gzip,xz", the comma at 4 gives
      // "gzip", then find fails, so the end at 7 gives "xz" and start becomes 8, which ends the
      // loop. An empty list yields one empty name, which main rejects as unknown.
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        o.formats.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: brondel-bench-compressed [--values N] [--runs R] [--dir DIR] [--bin-dir DIR]\n"
                   "                                [--formats gzip,zstd,xz,bzip2]\n");
      std::exit(1);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  const std::string stack = o.dir + "/brondel-bench-compressed.stack";
  const std::string out = o.dir + "/brondel-bench-compressed.out";
  const std::string expected = o.dir + "/brondel-bench-compressed.expected";
  if (!brondel::bench::writeStackFile(stack.c_str(), o.values, brondel::bench::ValueStyle::Mixed)) {
    std::perror(stack.c_str());
    return 1;
  }
  const std::string brondel = o.binDir + "/brondel";
  // `expected` is brondel's output on the plain stack, the reference for every way that produces
  // output.
  if (brondel::test::runProcess({brondel, stack, expected}).status != 0) return 1;
  // Every MB/s figure uses this uncompressed size, whatever the compressed file's size.
  const double mb = static_cast<double>(std::filesystem::file_size(stack)) / 1e6;

  std::printf(
      "stack: %llu mixed values, %.1f MB, compressed by each format's command at its default level;\n"
      "MB/s of the stack's text, medians of %d runs; brondel writes a new file, the others nothing\n\n",
      static_cast<unsigned long long>(o.values), mb, o.runs);
  std::printf(
      "| format | compressed MB | brondel direct | pipe | library alone | command alone | overlap ceiling | "
      "direct / pipe | direct / library alone | direct / ceiling | peak RSS, direct |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  // Stays empty unless gzip ran with its zlib way; printed once after the table.
  std::string zlib;
  for (const std::string& name : o.formats) {
    const Format* f = nullptr;
    for (const Format& candidate : kFormats) {
      if (candidate.name == name) f = &candidate;
    }
    if (!f) {
      std::fprintf(stderr, "unknown format %s\n", name.c_str());
      return 1;
    }
    const std::string file = stack + f->suffix;
    if (shell(f->compress + " " + quoted(stack) + " > " + quoted(file)) != 0) {
      std::fprintf(stderr, "%s failed\n", f->compress.c_str());
      return 1;
    }
    const std::vector<Way> ways = waysFor(o, *f, stack, file, out);
    std::vector<std::vector<double>> times(ways.size());
    long peakKiB = 0;
    for (int run = 0; run < o.runs; ++run) {
      for (std::size_t w = 0; w < ways.size(); ++w) {
        // A way that never writes `out` cannot pass the comparison with an earlier run's file.
        std::remove(out.c_str());
        const brondel::test::ProcessResult r = brondel::test::runProcess(ways[w].command);
        if (r.status != 0 || (ways[w].producesOutput && !brondel::test::sameFileContent(out, expected))) {
          std::fprintf(stderr, "%s, %s: failed (status %d) or wrong output\n", name.c_str(), ways[w].name.c_str(),
                       r.status);
          return 1;
        }
        times[w].push_back(r.seconds);
        // Peak memory is taken only from the brondel direct way, index 0.
        if (w == 0) peakKiB = std::max(peakKiB, r.peakKiB);
      }
    }
    std::vector<double> medians(times.size());
    std::transform(times.begin(), times.end(), medians.begin(), brondel::bench::median);
    // Ratios divide another way's median time by direct's, so above 1 means direct is faster: a
    // 2.0 s pipe against a 1.0 s direct prints 2.00.
    std::printf("| %s | %.1f | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.1f MiB |\n", name.c_str(),
                static_cast<double>(std::filesystem::file_size(file)) / 1e6, mb / medians[0], mb / medians[1],
                mb / medians[2], mb / medians[3], mb / medians[4], medians[1] / medians[0], medians[2] / medians[0],
                medians[4] / medians[0], static_cast<double>(peakKiB) / 1024);
    // The cast truncates, so 812.7 MB/s prints as 812.
    if (medians.size() > 5) zlib = std::to_string(static_cast<int>(mb / medians[5]));
    std::fflush(stdout);
    std::remove(file.c_str());
  }
  if (!zlib.empty()) std::printf("\ngzip with zlib's inflate alone instead of ISA-L's: %s MB/s\n", zlib.c_str());
  std::printf(
      "\nThe overlap ceiling runs the library alone on one core and brondel on the plain stack on the\n"
      "other, as two processes at once: the most that decompressing and converting side by side can give.\n");
  std::remove(out.c_str());
  // The overlap ceiling's brondel writes here, beside `out`.
  std::remove((out + ".pair").c_str());
  std::remove(expected.c_str());
  std::remove(stack.c_str());
  return 0;
}

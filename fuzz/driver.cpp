// A small stand-in for libFuzzer's driver, for compilers without -fsanitize=fuzzer.
//
// It runs LLVMFuzzerTestOneInput on every input it is given (files, or every file of a folder),
// then on mutations of those inputs until a run count or a time limit is reached. It takes the
// libFuzzer flags that matter here, so the same command line works with either driver:
//
//   fuzz_target [-runs=N] [-max_total_time=S] [-max_len=N] [-seed=N] [-dict=FILE]
//               [-artifact_prefix=P] [FILE_OR_FOLDER ...]
//
// Given only files and no limit, it replays them and stops (libFuzzer does the same). When an
// input crashes the target (a sanitizer report, a signal, an abort), the input is written to
// <artifact_prefix>crash-<hash> before the process dies. There is no coverage feedback: the
// mutations are random edits, dictionary tokens and splices of the inputs given.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// A weak function that no one defines has a null address. This lets a target leave out the
// initializer, and main tests the address before calling it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

using Bytes = std::vector<uint8_t>;

// A negative runs means no limit by count, and a max_total_time of 0 means no limit by time.
// max_len bounds the mutants only; inputs are replayed at their full size. A seed of 0 asks main
// to take one from the clock.
struct Options {
    long long runs = -1;
    double max_total_time = 0;
    size_t max_len = 1 << 20;
    uint64_t seed = 0;
    std::string artifact_prefix = "./";
    std::vector<std::string> dicts;
    std::vector<std::string> inputs;
};

// The input being run, kept where a crash handler can reach it.
const uint8_t* g_current = nullptr;
size_t g_current_size = 0;
// A plain array filled once by main, so that the crash path needs neither std::string nor the
// heap.
char g_artifact_path[4096];

// The hash names the crash file, so the same bytes give the same name on each run. The
// multiplication wraps modulo 2^64 by design of unsigned arithmetic.
uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// Writes the current input with async-signal-safe calls only.
void dump_current_input() {
    // One crash can arrive here twice, for instance through the sanitizer's callback and then
    // through SIGABRT. The flag keeps the second arrival from writing again.
    static bool dumped = false;
    if (dumped || g_current == nullptr) return;
    dumped = true;
    uint64_t h = fnv1a(g_current, g_current_size);
    // Large enough for the longest case: 4095 bytes of prefix, 6 of "crash-", 16 hex digits and
    // the terminator make 4118.
    char name[4200];
    static const char digits[] = "0123456789abcdef";
    size_t n = std::strlen(g_artifact_path);
    std::memcpy(name, g_artifact_path, n);
    std::memcpy(name + n, "crash-", 6);
    n += 6;
    // Takes four bits at a time from the top, so the name has 16 digits, leading zeros included.
    for (int i = 15; i >= 0; --i) name[n++] = digits[(h >> (i * 4)) & 0xF];
    name[n] = 0;
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        // write may accept fewer bytes than asked, so the loop continues from where the last call
        // stopped.
        while (done < g_current_size) {
            ssize_t w = ::write(fd, g_current + done, g_current_size - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        ::close(fd);
    }
    const char msg[] = "==fuzz driver== the crashing input was written to ";
    [[maybe_unused]] auto r1 = ::write(2, msg, sizeof msg - 1);
    [[maybe_unused]] auto r2 = ::write(2, name, n);
    [[maybe_unused]] auto r3 = ::write(2, "\n", 1);
}

void on_signal(int sig) {
    dump_current_input();
    // With the default action back in place, raising the signal again ends the process with the
    // original signal, so whoever started it still sees a crash. Without this the handler would be
    // entered again.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Publishes the input through g_current for the time of the call only. A crash outside the target
// finds a null pointer there and writes no file.
int run_one(const Bytes& input) {
    // A copy of exactly the input's size, so that a read past its end is a reported overflow.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    g_current = copy.get();
    g_current_size = input.size();
    int r = LLVMFuzzerTestOneInput(copy.get(), input.size());
    g_current = nullptr;
    return r;
}

// An empty file is a valid, empty input and returns true; false means that the file could not be
// opened, and out is then unchanged.
bool read_file(const std::filesystem::path& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// One token per line in libFuzzer's dictionary syntax: name="bytes" with \\, \" and \xNN.
void load_dict(const std::string& path, std::vector<Bytes>& tokens) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read dictionary %s\n", path.c_str());
        std::exit(1);
    }
    std::string line;
    while (std::getline(in, line)) {
        auto open = line.find('"');
        // Searching from the end finds the closing quote even when the token holds escaped quotes.
        // Whatever stands before the first quote, such as the name, is ignored.
        auto close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
        Bytes token;
        for (size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\' && i + 1 < close) {
                char c = line[++i];
                // Both hex digits must lie before the closing quote. In "\x89PNG" the digits 89
                // become one byte and the token has four; an x with too little after it is kept as
                // a plain letter.
                if (c == 'x' && i + 2 < close) {
                    token.push_back(static_cast<uint8_t>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    token.push_back(static_cast<uint8_t>(c));
                }
            } else {
                token.push_back(static_cast<uint8_t>(line[i]));
            }
        }
        if (!token.empty()) tokens.push_back(std::move(token));
    }
}

// Edits inputs in place. Its random choices all go through below() and one generator, so the seed
// determines the sequence of edits for a given build, corpus and dictionary.
class Mutator {
public:
    Mutator(uint64_t seed, size_t max_len, std::vector<Bytes> tokens)
        : rng_(seed), max_len_(max_len), tokens_(std::move(tokens)) {}

    // Returns a value from 0 to n - 1, and 0 when n is 0, where the distribution's upper bound
    // would otherwise wrap around.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    void mutate(Bytes& b, const std::vector<Bytes>& corpus) {
        int steps = 1 + static_cast<int>(below(4));
        for (int s = 0; s < steps; ++s) step(b, corpus);
        // The length is cut once after all steps, so an input may exceed the limit between steps
        // but not when mutate returns.
        if (b.size() > max_len_) b.resize(max_len_);
    }

private:
    // Writes the low width bytes of v and drops those that would fall past the end, so the size
    // never changes. For 0x100 at width 2, big order stores 01 00 and little order 00 01.
    void put_int(Bytes& b, size_t at, uint64_t v, int width, bool big) {
        for (int i = 0; i < width && at + i < b.size(); ++i) {
            int shift = big ? (width - 1 - i) * 8 : i * 8;
            b[at + i] = static_cast<uint8_t>(v >> shift);
        }
    }

    void step(Bytes& b, const std::vector<Bytes>& corpus) {
        static const uint64_t interesting[] = {0, 1, 2, 7, 8, 12, 15, 16, 17, 48, 0x7F, 0x80, 0xFF,
                                               0x100, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
                                               0xFFFFFFFF, 0x400000, 0x8000000, 0x8000001};
        // The first three cases insert and so work on an empty input. The rest index or take a
        // distance from an existing byte, so they are drawn only when there is one.
        switch (below(b.empty() ? 3 : 10)) {
            case 0: {  // insert random bytes
                size_t at = below(b.size() + 1), n = 1 + below(16);
                Bytes r(n);
                for (auto& x : r) x = static_cast<uint8_t>(below(256));
                b.insert(b.begin() + static_cast<long>(at), r.begin(), r.end());
                break;
            }
            case 1: {  // insert a dictionary token
                if (tokens_.empty()) break;
                const Bytes& t = tokens_[below(tokens_.size())];
                size_t at = below(b.size() + 1);
                b.insert(b.begin() + static_cast<long>(at), t.begin(), t.end());
                break;
            }
            case 2: {  // splice in a piece of another input
                if (corpus.empty()) break;
                const Bytes& o = corpus[below(corpus.size())];
                if (o.empty()) break;
                // n is at least 1 and at most what remains after from, so the piece stays inside
                // o. With 10 bytes and from = 7, n is 1 to 3.
                size_t from = below(o.size()), n = 1 + below(std::min<size_t>(o.size() - from, 256));
                size_t at = below(b.size() + 1);
                b.insert(b.begin() + static_cast<long>(at), o.begin() + static_cast<long>(from),
                         o.begin() + static_cast<long>(from + n));
                break;
            }
            case 3: b[below(b.size())] ^= static_cast<uint8_t>(1u << below(8)); break;
            case 4: b[below(b.size())] = static_cast<uint8_t>(below(256)); break;
            case 5: {  // erase a range
                // Erases 1 to 64 bytes and can leave the input empty; the next step then chooses
                // among the inserting cases.
                size_t at = below(b.size()), n = 1 + below(std::min<size_t>(b.size() - at, 64));
                b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
                break;
            }
            case 6: case 7: {  // an interesting number, either byte order, 1 to 8 bytes wide
                static const int widths[] = {1, 2, 3, 4, 8};
                uint64_t v = interesting[below(std::size(interesting))];
                // One time in four the number is between 0 and the current size instead, which
                // resembles a length or offset field of this very input.
                if (below(4) == 0) v = b.size() - below(b.size() + 1);
                put_int(b, below(b.size()), v, widths[below(5)], below(2) == 0);
                break;
            }
            case 8: {  // overwrite with a dictionary token
                if (tokens_.empty()) break;
                const Bytes& t = tokens_[below(tokens_.size())];
                size_t at = below(b.size());
                // Unlike case 1 this keeps the size: a token that reaches past the end is clipped.
                for (size_t i = 0; i < t.size() && at + i < b.size(); ++i) b[at + i] = t[i];
                break;
            }
            case 9: {  // cut the end off
                b.resize(below(b.size() + 1));
                break;
            }
        }
    }

    std::mt19937_64 rng_;
    size_t max_len_;
    std::vector<Bytes> tokens_;
};

bool parse_flag(const char* arg, const char* name, std::string& value) {
    size_t n = std::strlen(name);
    // The '=' must follow the name directly, so "-runs" does not match a longer flag that merely
    // starts the same way. value is set only on a match.
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bool limited = false;
    bool only_files = true;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        const char* a = argv[i];
        if (parse_flag(a, "-runs", v)) {
            opt.runs = std::stoll(v);
            limited = true;
        } else if (parse_flag(a, "-max_total_time", v)) {
            opt.max_total_time = std::stod(v);
            limited = true;
        } else if (parse_flag(a, "-max_len", v)) {
            opt.max_len = std::stoull(v);
        } else if (parse_flag(a, "-seed", v)) {
            opt.seed = std::stoull(v);
        } else if (parse_flag(a, "-dict", v)) {
            opt.dicts.push_back(v);
        } else if (parse_flag(a, "-artifact_prefix", v)) {
            opt.artifact_prefix = v;
        } else if (a[0] == '-') {
            std::fprintf(stderr, "fuzz driver: ignoring flag %s\n", a);
        } else {
            opt.inputs.push_back(a);
        }
    }
    // The prefix must be in place before the handlers are installed, since they read it. It is
    // joined to the file name as it stands, so a folder needs its trailing slash.
    std::snprintf(g_artifact_path, sizeof g_artifact_path, "%s", opt.artifact_prefix.c_str());
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(dump_current_input);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_signal);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    std::vector<Bytes> corpus;
    for (const auto& in : opt.inputs) {
        std::error_code ec;
        if (std::filesystem::is_directory(in, ec)) {
            only_files = false;
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(in, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            // Directory iteration has no defined order. Sorting keeps the corpus order stable, so
            // a given seed picks the same inputs again.
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                Bytes b;
                if (read_file(f, b)) corpus.push_back(std::move(b));
            }
        } else {
            Bytes b;
            // A file named on the command line must be readable, whereas an unreadable one inside
            // a folder is skipped.
            if (!read_file(in, b)) {
                std::fprintf(stderr, "fuzz driver: cannot read %s\n", in.c_str());
                return 1;
            }
            corpus.push_back(std::move(b));
        }
    }

    auto start = std::chrono::steady_clock::now();
    long long done = 0;
    for (const auto& input : corpus) {
        run_one(input);
        ++done;
    }
    std::fprintf(stderr, "fuzz driver: replayed %zu input(s)\n", corpus.size());
    if (!opt.inputs.empty() && only_files && !limited) return 0;

    std::vector<Bytes> tokens;
    for (const auto& d : opt.dicts) load_dict(d, tokens);
    // The seed is printed below, so a run seeded from the clock can be repeated with -seed.
    if (opt.seed == 0) opt.seed = static_cast<uint64_t>(start.time_since_epoch().count());
    std::fprintf(stderr, "fuzz driver: seed %llu, %zu dictionary token(s)\n",
                 static_cast<unsigned long long>(opt.seed), tokens.size());
    Mutator mutator(opt.seed, opt.max_len, std::move(tokens));
    // Guarantees one entry, so that drawing from the pool has something to return even when no
    // input was given.
    if (corpus.empty()) corpus.push_back({});
    // Mutants that may grow into further mutants; bounded so old seeds keep their share.
    std::vector<Bytes> pool = corpus;
    const size_t pool_cap = corpus.size() + 256;
    if (!limited) opt.runs = 100000;
    for (;;) {
        // Replayed inputs count too: with 40 inputs, -runs=1000 leaves 960 mutants.
        if (opt.runs >= 0 && done >= opt.runs) break;
        // The clock is read on every 64th run to keep its cost low, so the limit can be overrun by
        // up to 63 runs.
        if (opt.max_total_time > 0 && (done & 63) == 0) {
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (spent.count() >= opt.max_total_time) break;
        }
        Bytes b = pool[mutator.below(pool.size())];
        mutator.mutate(b, corpus);
        run_one(b);
        ++done;
        if (pool.size() < pool_cap) {
            pool.push_back(std::move(b));
        } else {
            // Replaces a random mutant and never an original. With 40 inputs the cap is 296, and
            // the index falls between 40 and 295.
            pool[corpus.size() + mutator.below(pool_cap - corpus.size())] = std::move(b);
        }
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "Done %lld runs in %.0f second(s)\n", done, spent.count());
    return 0;
}

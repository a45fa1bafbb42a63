// pallix-devd: the development daemon, the peer of the extension in development and tests.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ConfigFile.h"
#include "Daemon.h"
#include "YAccessToken.h"
#include <ctime>
#include <fstream>
#include <sstream>
#include "YLogger.h"

namespace {

// Set by on_signal and passed to daemon.run. Being volatile, it is read from memory at each
// access, so code that polls it can notice a change made by the handler.
volatile bool stop_requested = false;

// Only sets the flag, because a signal handler may not allocate, lock or use stdio.
void on_signal(int) { stop_requested = true; }

const char* USAGE =
    "usage: pallix-devd [--listen ENDPOINT] [--record FILE] [--config FILE] [--uuid TEXT]\n"
    "                   [--size-limit BYTES] [--delay METHOD=MS] [--fail METHOD=CODE]\n"
    "                   [--no-answer METHOD] [--empty-answer METHOD] [--answer METHOD=JSON]\n"
    "                   [--jq-state-delay MS]\n"
    "                   [--trace-dir DIR] [--flood-pushes N] [--oversized-push BYTES]\n"
    "                   [--malformed-push 1] [--hint-one 1] [--push-every MS]\n"
    "       pallix-devd --config FILE --mint-token SUBJECT [--token-ttl SECONDS]\n"
    "--mint-token prints a developer-toolbar token for SUBJECT ([A-Za-z0-9_-]), signed with the key\n"
    "that FILE pushes (namespace \"pryx\", key \"token_key\", at least 16 characters), and exits.\n"
    "METHOD is a full method name, for instance pallix.rpc.php.v1.PhpService/GetRequestId.\n";

// Accepts a text only if the whole of it is a number that fits 32 bits; out is written only on
// success.
bool parse_number(std::string_view text, uint32_t& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoul needs a terminating zero, which a string_view does not promise, so it works on a
    // copy.
    std::string copy(text);
    unsigned long value = std::strtoul(copy.c_str(), &end, 10);
    // For "12x" the conversion stops at "x", which is not the terminator, so the text is refused.
    // Where unsigned long has 64 bits, 4294967296 fails the range check instead of wrapping to 0
    // in the cast.
    if (*end != '\0' || value > 0xffffffffUL)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// METHOD=NUMBER into a map entry.
bool parse_switch(std::string_view arg, std::map<std::string, uint32_t>& into) {
    // Splits at the last '=': "a.B/C=250" gives the key "a.B/C" and the value 250. An empty method
    // name or a bad number is refused before the map is touched.
    size_t eq = arg.rfind('=');
    uint32_t value = 0;
    if (eq == std::string_view::npos || eq == 0 || !parse_number(arg.substr(eq + 1), value))
        return false;
    // A method given twice keeps its last number.
    into[std::string(arg.substr(0, eq))] = value;
    return true;
}

// Prints a toolbar token signed with the key that the configuration file pushes.
int mint_token(const std::string& config, const std::string& subject, uint32_t ttl) {
    // Returns the exit code for main: 0 with the token on stdout, 2 with a message on stderr.
    std::ifstream in(config);
    std::stringstream text;
    text << in.rdbuf();
    pallix::rpc::config::v1::Values values;
    // A file that could not be opened leaves the stream failed; a true result from parse is
    // treated as an error as well.
    if (!in || pallix::devd::ConfigFile::parse(text.str(), values)) {
        std::fprintf(stderr, "pallix-devd: cannot read the configuration %s\n", config.c_str());
        return 2;
    }
    // Stays empty when the file has no such entry, and the minting below then fails. If the entry
    // occurs more than once, the last one wins.
    std::string key;
    for (const auto& name_space : values.namespaces())
        if (name_space.namespace_().name() == "pryx")
            for (const auto& value : name_space.values())
                if (value.key().name() == "token_key")
                    key = value.string_value();
    const std::string token = YAccessToken::mint(key, subject, static_cast<int64_t>(std::time(nullptr)) + ttl);
    if (token.empty()) {
        std::fprintf(stderr, "pallix-devd: no token: the key pryx.token_key must have at least %zu characters "
                             "and the subject only [A-Za-z0-9_-]\n", YAccessToken::kMinKeyLength);
        return 2;
    }
    std::printf("%s\n", token.c_str());
    return 0;
}

}  // namespace

// Reads the options as name and value pairs, then either mints a token and exits or runs the
// daemon. Exit codes are 2 for bad usage and 1 when the daemon cannot start.
int main(int argc, char** argv) {
    YLogger::instance().addSink(YLogger::FileSink::standardError(), YLogger::INFO);
    pallix::devd::Options options;
    std::string mint_subject;
    uint32_t token_ttl = 3600;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Apart from the help options, every option takes a value, even the on/off ones, which are
        // on only for "1".
        if (i + 1 >= argc) {
            std::fprintf(stderr, "pallix-devd: %s needs a value\n%s", argv[i], USAGE);
            return 2;
        }
        std::string_view value = argv[++i];
        bool ok = true;
        // An --answer without '=' or without a method before it matches no branch and ends in the
        // last else as a bad argument. A good one is split at its first '=', so the JSON may
        // contain more of them.
        if (arg == "--listen")
            options.listen = value;
        else if (arg == "--record")
            options.record = value;
        else if (arg == "--config")
            options.config = value;
        else if (arg == "--trace-dir")
            options.trace_dir = value;
        else if (arg == "--uuid")
            options.uuid = value;
        else if (arg == "--size-limit")
            ok = parse_number(value, options.size_limit);
        else if (arg == "--delay")
            ok = parse_switch(value, options.delay_ms);
        else if (arg == "--fail")
            ok = parse_switch(value, options.fail_code);
        else if (arg == "--no-answer")
            options.no_answer.emplace(value);
        else if (arg == "--empty-answer")
            options.empty_answer.emplace(value);
        else if (arg == "--answer" && value.find('=') != std::string_view::npos && value.find('=') != 0)
            options.answer_json[std::string(value.substr(0, value.find('=')))] = value.substr(value.find('=') + 1);
        else if (arg == "--jq-state-delay")
            ok = parse_number(value, options.jq_state_delay_ms);
        else if (arg == "--flood-pushes")
            ok = parse_number(value, options.flood_pushes);
        else if (arg == "--oversized-push")
            ok = parse_number(value, options.oversized_push);
        else if (arg == "--malformed-push")
            options.malformed_push = value == "1";
        else if (arg == "--mint-token")
            mint_subject = value;
        else if (arg == "--token-ttl")
            ok = parse_number(value, token_ttl);
        else if (arg == "--hint-one")
            options.hint_one = value == "1";
        else if (arg == "--push-every")
            ok = parse_number(value, options.push_every_ms);
        else
            ok = false;
        // The index already stands on the value here, so the option's name is one place before it.
        if (!ok) {
            std::fprintf(stderr, "pallix-devd: bad argument %s %s\n%s", argv[i - 1], argv[i], USAGE);
            return 2;
        }
    }
    // Decided after the loop, so --config and --token-ttl may also follow --mint-token.
    if (!mint_subject.empty())
        return mint_token(options.config, mint_subject, token_ttl);
    // Installed before the daemon starts, so that a signal during start is recorded in the flag
    // too.
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    // Without this, writing to a connection that the peer has closed would kill the process; now
    // the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    pallix::devd::Daemon daemon(std::move(options));
    pallix::rpc::Status status = daemon.start();
    if (!status.ok()) {
        std::fprintf(stderr, "pallix-devd: %s\n", status.message.c_str());
        return 1;
    }
    daemon.run(stop_requested);
    return 0;
}

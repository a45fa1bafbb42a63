/*
 * Tests the configuration cache, a binary file that several processes share under a lock file.
 * Expected contents are built byte by byte, then compared with what Cache writes or planted for it
 * to read. A file holds a header, the CONF ID and counted namespaces of typed values; an ID of 0
 * means that there is no configuration to adopt. Refused or unreadable files disable the cache,
 * which the tests see through enabled() and the log, whereas a lock that cannot be had in time
 * only makes a call fail. The last tests fork readers and writers and judge them by exit status.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "config_fixture.h"

namespace config_test {
namespace {

using NorvPHP::Cache;
using NorvPHP::ConfValues;

// The 67 bytes add up as magic 6, version 2, CONF ID 4, namespace count 8, "monitor" 8 + 7, value
// count 8, "rules" 8 + 5, type tag 1 and "[]" 8 + 2. Strings carry an 8-byte size in front.
const std::string kGolden = Bytes::header(3).u64(1).str("monitor").u64(1).str("rules").u8(9).str("[]").data;

using CacheFile = CacheDir;

TEST_F(CacheFile, WritesTheDocumentedLayoutAndReadsItBack) {
    Cache cache(dir);
    ASSERT_TRUE(cache.enabled());
    const ConfValues values{{"monitor", {{"rules", YVariant::createJson("[]")}}}};
    ASSERT_TRUE(cache.set_records(3, values));
    ASSERT_EQ(kGolden.size(), 67u);
    EXPECT_EQ(file_bytes(), kGolden);

    Cache other(dir);
    uint32_t id = 0;
    ConfValues read;
    ASSERT_TRUE(other.get_records(id, read));
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(read, values);
    EXPECT_EQ(other.conf_id(), 3u);
}

TEST_F(CacheFile, EveryTypeTravelsAndOthersReadBackEmpty) {
    const ConfValues values{
        {"a", {{"bool", YVariant(true)}, {"i32", YVariant(int32_t{-7})}, {"u32", YVariant(uint32_t{7})},
               {"i64", YVariant(int64_t{-1} << 40)}, {"u64", YVariant(~uint64_t{0})},
               {"double", YVariant(-2.5)}, {"string", YVariant(std::string("x\0y", 3))},
               {"json", YVariant::createJson("{\"k\":1}")}, {"empty", YVariant()}, {"", YVariant("")}}},
        {"ab", {{"null", YVariant::createNull()}, {"time", YVariant(YTime::Timestamp{5, 6})}}}};
    ASSERT_TRUE(Cache(dir).set_records(1, values));

    uint32_t id = 0;
    ConfValues read;
    ASSERT_TRUE(Cache(dir).get_records(id, read));
    ConfValues expected = values;
    // Null and timestamp have no payload in the file, so both come back as the empty variant; the
    // key itself survives.
    expected["ab"] = {{"null", YVariant()}, {"time", YVariant()}};
    EXPECT_EQ(read, expected);
}

TEST_F(CacheFile, ANewFileHoldsItsHeaderOnlyAndOthersCannotReadIt) {
    // With no umask to help, 0600 has to come from the mode the cache itself asks for. The umask
    // belongs to the whole process and is therefore restored at once.
    const mode_t old_umask = ::umask(0);
    {
        Cache cache(dir);
        EXPECT_TRUE(cache.enabled());
        EXPECT_EQ(cache.conf_id(), 0u);
    }
    ::umask(old_umask);
    EXPECT_EQ(file_bytes(), Bytes::header(0).data.substr(0, 8));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log.count(YLogger::DEBUG, "CONF cache is empty"), 1u);
}

// The pushed configuration holds the toolbar's token key: a file an earlier version left readable
// by others is made private, and what it holds is kept.
TEST_F(CacheFile, AFileOthersCanReadIsMadePrivateAndKept) {
    const ConfValues values{{"pryx", {{"token_key", YVariant(std::string("secret"))}}}};
    ASSERT_TRUE(Cache(dir).set_records(4, values));
    // Read access for others is taken away on opening; a file that others can write is refused
    // instead, as its contents may not be the cache's own.
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);

    uint32_t id = 0;
    ConfValues read;
    ASSERT_TRUE(Cache(dir).get_records(id, read));
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(read, values);
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheFile, WritingTheIdTheFileHoldsWritesNothing) {
    Cache cache(dir);
    ASSERT_TRUE(cache.set_records(3, values_for(3)));
    const std::string before = file_bytes();
    // Only the ID is compared, not the values, so changed contents need a new ID to reach the
    // file.
    ASSERT_TRUE(cache.set_records(3, values_for(4)));
    EXPECT_EQ(file_bytes(), before);
    EXPECT_EQ(log.count(YLogger::DEBUG, "CONF cache is already up-to-date with CONF ID = 3"), 1u);
}

// What opening makes of a file that is already there.
TEST_F(CacheFile, DamagedHeadersAreClearedOrRefused) {
    struct Case {
        const char* what;
        std::string content;
        bool enabled;
        std::string after;
        YLogger::Level level;
        std::string message;
    };
    const std::string fresh = Bytes::header(0).data.substr(0, 8);
    // A whole header of the wrong kind is cut back to the fresh 8 bytes and the cache stays on.
    // With fewer than 8 bytes there is no header to judge, so the file is left as it is and the
    // cache goes off.
    const Case cases[] = {
        {"wrong magic", Bytes().raw("PALLIY").u16(1).u32(5).data, true, fresh, YLogger::WARNING,
         "Invalid CONF cache magic"},
        {"other version", Bytes::header(5, 2).data + "rest", true, fresh, YLogger::INFO,
         "CONF cache versions do not match; expected 1, got 2"},
        {"empty", "", false, "", YLogger::WARNING, "Failed to read CONF cache header : "},
        {"short", "PALL", false, "PALL", YLogger::WARNING, "Failed to read CONF cache header : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        write_file(c.content);
        Cache cache(dir);
        EXPECT_EQ(cache.enabled(), c.enabled);
        EXPECT_EQ(file_bytes(), c.after);
        EXPECT_EQ(log.count_prefix(c.level, c.message), 1u);
        EXPECT_EQ(log.count(YLogger::WARNING, "CONF cache disabled"), c.enabled ? 0u : 1u);
    }
}

TEST_F(CacheFile, AFileCutAnywhereIsNeverMisread) {
    for (size_t cut = 0; cut < kGolden.size(); ++cut) {
        SCOPED_TRACE(cut);
        write_file(kGolden.substr(0, cut));
        Cache cache(dir);
        if (cut < 8) {
            EXPECT_FALSE(cache.enabled());
            continue;
        }
        uint32_t id = 99;
        ConfValues values;
        const bool ok = cache.get_records(id, values);
        // Before the CONF ID is whole it reads as 0; up to the namespace count as the ID alone.
        EXPECT_EQ(ok, cut < 20);
        EXPECT_EQ(id, cut < 12 ? 0u : 3u);
        EXPECT_TRUE(values.empty());
        EXPECT_EQ(cache.enabled(), ok);
    }
}

TEST_F(CacheFile, TheReaderRejectsWhatItMustNotTrust) {
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    };
    // Counts of 1001 namespaces and 10001 values are refused before any entry behind them is read.
    // The short number has tag 5, whose value needs 8 bytes, but only 4 follow.
    const Case cases[] = {
        {"too many namespaces", Bytes::header(4).u64(1001).data, "Too many CONF cache namespaces (1001)"},
        {"too many values", Bytes::header(4).u64(1).str("n").u64(10001).data, "Too many CONF cache values (10001)"},
        {"a string longer than the file", Bytes::header(4).u64(1).u64(uint64_t{1} << 60).raw("abc").data,
         "Failed to read CONF cache string : "},
        {"no value count", Bytes::header(4).u64(1).str("n").data, "Failed to read CONF cache number of values : "},
        {"no value type", Bytes::header(4).u64(1).str("n").u64(1).str("k").data,
         "Failed to read CONF cache value type : "},
        {"a short number", Bytes::header(4).u64(1).str("n").u64(1).str("k").u8(5).u32(1).data,
         "Failed to read CONF cache value : "},
        {"no string size", Bytes::header(4).u64(1).u32(0).data, "Failed to read CONF cache string size : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        write_file(c.content);
        Cache cache(dir);
        uint32_t id = 0;
        ConfValues values;
        EXPECT_FALSE(cache.get_records(id, values));
        EXPECT_TRUE(values.empty());
        EXPECT_FALSE(cache.enabled());
        EXPECT_EQ(log.count_prefix(YLogger::WARNING, c.message), 1u);
        EXPECT_EQ(log.count(YLogger::WARNING, "CONF cache disabled"), 1u);
    }
}

TEST_F(CacheFile, TheWriterDoesNotCheckTheReadersLimits) {
    ConfValues many;
    // The loop runs to 1000 inclusive, which makes 1001 namespaces: the write succeeds, and the
    // limit is found only on reading.
    for (int n = 0; n <= 1000; ++n)
        many["n" + std::to_string(n)]["k"] = YVariant(true);
    ASSERT_TRUE(Cache(dir).set_records(8, many));
    uint32_t id = 0;
    ConfValues values;
    EXPECT_FALSE(Cache(dir).get_records(id, values));
    EXPECT_EQ(log.count(YLogger::WARNING, "Too many CONF cache namespaces (1001)"), 1u);
}

TEST_F(CacheFile, FirstOccurrencesWinAndTagsWithoutPayloadAreSkippedOver) {
    // Tags 0, 1, 10 and 255 are followed by no payload, so the next entry starts right behind
    // them. The second "a" and the second "n" are dropped, but their bytes still have to be read,
    // or everything after them would be taken at the wrong place.
    write_file(Bytes::header(2)
                   .u64(3)
                   .str("n").u64(4)
                   .str("a").u8(0)
                   .str("b").u8(1)
                   .str("a").u8(3).u32(1)
                   .str("c").u8(255)
                   .str("m").u64(1).str("x").u8(10)
                   .str("n").u64(1).str("z").u8(2).u8(1)
                   .data);
    uint32_t id = 0;
    ConfValues values;
    ASSERT_TRUE(Cache(dir).get_records(id, values));
    EXPECT_EQ(values, (ConfValues{{"m", {{"x", YVariant()}}},
                                  {"n", {{"a", YVariant()}, {"b", YVariant()}, {"c", YVariant()}}}}));
}

TEST_F(CacheFile, LinksSpecialFilesAndFilesOthersCanWriteAreNotOpened) {
    const std::string target = dir + "/target";
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& target);
    };
    const Case cases[] = {
        {"symbolic link", [](const std::string& p, const std::string& t) { ASSERT_EQ(::symlink(t.c_str(), p.c_str()), 0); }},
        {"dangling link", [](const std::string& p, const std::string&) { ASSERT_EQ(::symlink("/nonexistent", p.c_str()), 0); }},
        {"fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
        {"world-writable", [](const std::string& p, const std::string&) {
             ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600));
             ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
         }},
        {"group-writable", [](const std::string& p, const std::string&) {
             write_file_at(p, kGolden);
             ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
         }},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (::geteuid() == 0)
        all.push_back({"owned by another user", [](const std::string& p, const std::string&) {
                           write_file_at(p, kGolden);
                           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                       }});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        log.clear();
        std::filesystem::remove_all(path());
        // The target is a valid cache file, so following the link would show as an enabled cache;
        // its bytes are checked at the end of the case.
        write_file_at(target, kGolden);
        c.make(path(), target);
        Cache cache(dir);
        EXPECT_FALSE(cache.enabled());
        EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Failed to open CONF cache file " + path() + " : "), 1u);
        EXPECT_EQ(log.count(YLogger::WARNING, "CONF cache disabled"), 1u);
        EXPECT_EQ(read_file_at(target), kGolden);
    }
}

// The lock lives beside the file: one planted there that others could write leaves the cache
// off; one held by a process that keeps it holds nobody up beyond the lock's bound.
TEST_F(CacheFile, ALockPlantedOrKeptByAnotherProcessHoldsNobodyUp) {
    const std::string lock_path = path() + ".lock";
    {
        Cache cache(dir);
        ASSERT_TRUE(cache.enabled());
        EXPECT_TRUE(std::filesystem::exists(lock_path)) << "beside the cache file";
        EXPECT_EQ(std::filesystem::status(lock_path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    ASSERT_EQ(::chmod(lock_path.c_str(), 0666), 0);
    log.clear();
    EXPECT_FALSE(Cache(dir).enabled());
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Failed to create file lock: " + lock_path), 1u);
    EXPECT_EQ(log.count(YLogger::WARNING, "CONF cache disabled"), 1u);
    ASSERT_EQ(::chmod(lock_path.c_str(), 0600), 0);

    Cache cache(dir);
    ASSERT_TRUE(cache.set_records(4, values_for(4)));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // An fcntl lock belongs to the process that takes it, so the child's conflicts with the
        // parent's although the cache was opened before the fork.
        const int fd = ::open(lock_path.c_str(), O_RDWR);
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &request) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    log.clear();
    // Uses up the one bounded wait, 1000 ms, before the clock starts below; 0 stands for an ID
    // that could not be read.
    EXPECT_EQ(cache.conf_id(), 0u);
    // A holder that keeps the lock would make every request wait: after one bounded wait the
    // file is left alone for a while.
    const auto start = std::chrono::steady_clock::now();
    // These three calls must together take less than 500 ms, which a single further wait of 1000
    // ms would exceed.
    EXPECT_EQ(cache.conf_id(), 0u);
    uint32_t id = 0;
    ConfValues values;
    EXPECT_FALSE(cache.get_records(id, values));
    EXPECT_FALSE(cache.set_records(5, values_for(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "no second wait";
    EXPECT_EQ(log.count(YLogger::WARNING, "Failed to lock CONF cache file " + path() +
                                              " within 1000 ms; it is left alone for 5 s"),
              1u);
    EXPECT_TRUE(cache.enabled()) << "the configuration in memory serves meanwhile";
    EXPECT_EQ(log.count(YLogger::WARNING, "CONF cache disabled"), 0u);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A reader that answers from its last reading while the file is unchanged must still see every
// write, even one in place that keeps the file's size.
TEST_F(CacheFile, ASettledReadingGivesWayToEveryLaterWrite) {
    ASSERT_TRUE(Cache(dir).set_records(3, values_for(3)));
    // Lets the file grow older than kSettled, so that the second conf_id() of the reader can be
    // answered from the first reading.
    std::this_thread::sleep_for(Cache::kSettled + std::chrono::milliseconds(200));
    Cache reader(dir);
    Cache writer(dir);
    EXPECT_EQ(reader.conf_id(), 3u);
    EXPECT_EQ(reader.conf_id(), 3u);
    const auto size = std::filesystem::file_size(path());
    // The new ID goes with the old values, so only the four ID bytes change and the size gives no
    // hint of the write.
    ASSERT_TRUE(writer.set_records(4, values_for(3)));
    ASSERT_EQ(std::filesystem::file_size(path()), size);
    EXPECT_EQ(reader.conf_id(), 4u);
    ASSERT_TRUE(writer.clear_cache());
    EXPECT_EQ(reader.conf_id(), 0u);
}

TEST_F(CacheFile, AMissingDirectoryDisablesTheCache) {
    Cache cache(dir + "/missing");
    EXPECT_FALSE(cache.enabled());
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Failed to create file lock: " + dir + "/missing/"), 1u);
    EXPECT_EQ(log.count(YLogger::WARNING, "CONF cache disabled"), 1u);
}

// Reads in a forked child; the exit status tells the parent what the child found.
template <typename Body>
pid_t in_child(Body body) {
    // The child leaves through _exit, so it neither runs on into the rest of the test nor flushes
    // buffers and runs exit handlers inherited from the parent.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

int exit_code(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is reported as 128 plus its number, so SIGKILL gives 137 and cannot be
    // mistaken for the small codes the children return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The file is opened before the fork, as servers do: the processes share one open file. Every
// wait on the lock is bounded, so the processes leave it free now and then, as requests do.
TEST_F(CacheFile, ForkedReadersNeverSeeATornConfigurationWhileOneWrites) {
    constexpr uint32_t kLast = 300;
    Cache cache(dir);
    ASSERT_TRUE(cache.enabled());
    std::vector<pid_t> readers;
    for (int r = 0; r < 3; ++r)
        readers.push_back(in_child([&] {
            // The exit codes: 2 means the cache went off, 3 that values do not belong to their ID,
            // 4 that the ID went backwards, 5 that a probe gave an older ID than the read before
            // it.
            uint32_t last_seen = 0;
            while (last_seen != kLast) {
                uint32_t id = 0;
                ConfValues values;
                if (!cache.get_records(id, values)) {
                    // A lock that a busy writer kept beyond its bound is tried again later.
                    if (!cache.enabled())
                        return 2;
                    continue;
                }
                if (id != 0 && values != values_for(id))
                    return 3;
                if (id < last_seen)
                    return 4;
                last_seen = id;
                const uint32_t probed = cache.conf_id();
                // A probe of 0 is let through, since conf_id() also returns 0 when it cannot get
                // the lock in time.
                if (probed != 0 && probed < id)
                    return 5;
                ::usleep(100);
            }
            return 0;
        }));
    const pid_t writer = in_child([&] {
        for (uint32_t id = 1; id <= kLast; ++id) {
            // A false result with an enabled cache means the lock was not available in time, so
            // the same ID is tried again and none is skipped.
            while (!cache.set_records(id, values_for(id))) {
                if (!cache.enabled())
                    return 1;
                ::usleep(1000);
            }
            ::usleep(100);
        }
        return 0;
    });
    EXPECT_EQ(exit_code(writer), 0);
    for (pid_t reader : readers)
        EXPECT_EQ(exit_code(reader), 0);
}

// A write that fails part-way (here: the file size limit of the writing process) leaves a file
// that no process adopts, and the next write mends it.
TEST_F(CacheFile, AWriteThatFailsPartWayLeavesNothingToAdopt) {
    Cache reader(dir);
    ASSERT_TRUE(reader.set_records(1, values_for(1)));
    // The limits stop the write at different points: 12 lies right behind the ID, 16 inside the
    // namespace count, and even 2000 is short of the 4096 passed to values_for.
    for (const rlim_t limit : {12, 16, 30, 60, 200, 2000}) {
        SCOPED_TRACE(limit);
        const pid_t writer = in_child([&] {
            Cache cache(dir);
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending
            // the process. The limit is set in the child, so it does not touch the parent.
            const rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            return cache.set_records(2, values_for(2, 4096)) || cache.enabled() ? 1 : 0;
        });
        ASSERT_EQ(exit_code(writer), 0);
        EXPECT_LT(file_bytes().size(), 4096u);
        // ID 1 is gone as well: once a write has begun, neither the old nor the new configuration
        // may be taken for whole, and ID 0 says so.
        EXPECT_EQ(reader.conf_id(), 0u);
        uint32_t id = 7;
        ConfValues values;
        EXPECT_TRUE(reader.get_records(id, values));
        EXPECT_EQ(id, 0u);
        ASSERT_TRUE(reader.set_records(1, values_for(1)));
    }
}

TEST_F(CacheFile, AWriterKilledMidWayLeavesNothingToAdopt) {
    constexpr size_t kBig = 4 << 20;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t writer = in_child([&] {
            Cache cache(dir);
            for (uint32_t id = 1;; ++id) {
                // Built before the byte is sent, so that the signal to the parent comes right
                // before the write.
                const ConfValues values = values_for(id, kBig + id);
                (void)!::write(started[1], "x", 1);
                cache.set_records(id, values);
            }
            return 0;
        });
        // Killed at some point of its 1 + round-th write, while it holds the lock.
        char byte;
        // Rounds 0 and 3 wait for two bytes, 1 and 4 for three, 2 and 5 for four, so the kill
        // comes once the second, third or fourth write is about to start.
        for (int i = 0; i <= round % 3 + 1; ++i)
            ASSERT_EQ(::read(started[0], &byte, 1), 1);
        ::kill(writer, SIGKILL);
        EXPECT_EQ(exit_code(writer), 128 + SIGKILL);
        ::close(started[0]);
        ::close(started[1]);

        Cache cache(dir);
        uint32_t id = 0;
        ConfValues values;
        ASSERT_TRUE(cache.enabled());
        const bool ok = cache.get_records(id, values);
        // The kill may land before, during or after a write. A partly written file must show ID 0;
        // any other ID must come with exactly its own values.
        if (id != 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(values, values_for(id, kBig + id));
        }
        // An ID far from the small ones of the writer, so the call really writes instead of
        // finding the file up to date.
        EXPECT_TRUE(cache.set_records(1000 + round, values_for(1)));
    }
}

}  // namespace
}  // namespace config_test

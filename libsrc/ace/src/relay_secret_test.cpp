// Tests of the relay's shared secret (RelaySecret.h): the file made once then read, files
// refused, renewal in place, challenge and answer, and its path under the runtime folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ace/RelaySecret.h"

namespace {

// One whole exchange: `relay` challenges, `server` answers, the relay checks and
// confirms, the server checks the confirmation.
bool proves(const RelaySecret& relay, const RelaySecret& server, unsigned short port = 7000) {
    RelaySecret::Nonce nonce;
    RelaySecret::Digest expect;
    Asn1Value challenge, answer, confirm;
    return relay.challenge(nonce, challenge) && server.answer(challenge, port, answer, expect) &&
           relay.check_answer(nonce, answer, port, confirm) && RelaySecret::confirms(expect, confirm);
}

class RelaySecretFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vx_relay_secret_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/data/" + RelaySecret::kFileName;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string text() const {
        std::ifstream f(path_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void write(const std::string& t, mode_t mode = 0600) const {
        ::unlink(path_.c_str());
        std::ofstream(path_) << t;
        ::chmod(path_.c_str(), mode);
    }
    std::string dir_, path_;
};

// The first start makes the file (and its folder) private to the user; later starts,
// and a second maker, read the same secret.
TEST_F(RelaySecretFile, MadeOnceThenRead) {
    RelaySecret a, b;
    std::string why;
    EXPECT_FALSE(a.load(path_, why));
    EXPECT_NE(why.find(path_), std::string::npos) << why;
    ASSERT_TRUE(a.load_or_make(path_, why)) << why;
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir_ + "/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string made = text();
    EXPECT_EQ(made.rfind("vx relay secret 1\n", 0), 0u) << made;
    EXPECT_EQ(made.size(), std::string("vx relay secret 1\n").size() + 65 + 9);
    ASSERT_TRUE(b.load_or_make(path_, why)) << why;
    EXPECT_EQ(text(), made) << "made again";
    EXPECT_TRUE(proves(a, b));
    EXPECT_TRUE(proves(b, a));
    // Nothing but the file is left in the folder.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ + "/data")) ++n;
    EXPECT_EQ(n, 1u);
    // Another folder makes another secret.
    RelaySecret c;
    ASSERT_TRUE(c.load_or_make(dir_ + "/other", why)) << why;
    EXPECT_FALSE(proves(a, c));
    EXPECT_FALSE(proves(c, a));
}

// Files that are open to others, not plain files, or not a secret of this format are
// refused; the reason names the file and never the secret.
TEST_F(RelaySecretFile, FilesRefused) {
    RelaySecret made;
    std::string why;
    ASSERT_TRUE(made.load_or_make(path_, why)) << why;
    const std::string good = text();
    const std::string hex = good.substr(18, 64);
    std::string bad_crc = good;
    bad_crc[good.size() - 2] = bad_crc[good.size() - 2] == '0' ? '1' : '0';
    std::string bad_key = good;
    bad_key[18] = bad_key[18] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        bool ok;
    } cases[] = {
        {"as made", good, 0600, true},
        {"read-only", good, 0400, true},
        {"group may read", good, 0640, false},
        {"others may read", good, 0604, false},
        {"group may write", good, 0620, false},
        {"others may run", good, 0601, false},
        {"another version", "vx relay secret 2\n" + good.substr(18), 0600, false},
        {"a changed octet", bad_key, 0600, false},
        {"a changed checksum", bad_crc, 0600, false},
        {"no last newline", good.substr(0, good.size() - 1), 0600, false},
        {"a line more", good + "x\n", 0600, false},
        {"upper-case digits", "vx relay secret 1\n" + std::string(64, 'A') + good.substr(82), 0600,
         false},
        {"short key", "vx relay secret 1\n" + hex.substr(2) + good.substr(82), 0600, false},
        {"empty", "", 0600, false},
        {"long", good + std::string(400, '\n'), 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text, c.mode);
        RelaySecret s;
        why.clear();
        EXPECT_EQ(s.load(path_, why), c.ok) << why;
        EXPECT_EQ(s.present(), c.ok);
        if (!c.ok) {
            EXPECT_NE(why.find(path_), std::string::npos) << why;
            EXPECT_EQ(why.find(hex), std::string::npos) << why;
            EXPECT_FALSE(proves(made, s));
        } else {
            EXPECT_TRUE(proves(made, s));
        }
    }
    // A symbolic link to a good file, and a folder, are not the file.
    write(good);
    ASSERT_EQ(::rename(path_.c_str(), (dir_ + "/real").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/real").c_str(), path_.c_str()), 0);
    RelaySecret s;
    EXPECT_FALSE(s.load(path_, why));
    EXPECT_FALSE(s.load_or_make(path_, why)) << "a link is not replaced";
    ::unlink(path_.c_str());
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    EXPECT_FALSE(s.load_or_make(path_, why));
    EXPECT_FALSE(s.load("", why));
}

// A renewal rewrites the file in place: a process that keeps it open reads each new
// secret through its descriptor, also under another name and after it has become a user
// who may not open the file; the secret before proves nothing afterwards.
TEST_F(RelaySecretFile, RenewedInPlaceAndReadThroughTheOpenFile) {
    RelaySecret server;
    std::string why;
    ASSERT_TRUE(server.load_or_make(path_, why)) << why;
    EXPECT_EQ(server.generation(), 0u);
    struct stat before;
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    // Under another name: the file, not its name, is what the server reads.
    const std::string moved = dir_ + "/data/moved";
    ASSERT_EQ(::rename(path_.c_str(), moved.c_str()), 0);
    std::vector<RelaySecret> earlier = {server};
    for (uint64_t want = 1; want <= 3; ++want) {
        SCOPED_TRACE("renewal " + std::to_string(want));
        uint64_t generation = 0;
        ASSERT_TRUE(RelaySecret::renew(moved, generation, why)) << why;
        EXPECT_EQ(generation, want);
        struct stat st;
        ASSERT_EQ(::stat(moved.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino) << "renewed under a new name";
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 274);
        EXPECT_TRUE(proves(server, earlier.back())) << "refreshed before it was read again";
        ASSERT_TRUE(server.refresh(why)) << why;
        EXPECT_EQ(server.generation(), want);
        RelaySecret fresh;
        ASSERT_TRUE(fresh.load(moved, why)) << why;
        EXPECT_EQ(fresh.generation(), want);
        EXPECT_TRUE(proves(fresh, server));
        EXPECT_TRUE(proves(server, fresh));
        for (const RelaySecret& old : earlier) {
            EXPECT_FALSE(proves(old, server));
            EXPECT_FALSE(proves(server, old));
        }
        earlier.push_back(server);
    }
    EXPECT_EQ(text().size(), 0u) << "nothing is made under the old name";

    // A server that has become another user (possible only as root here).
    if (::geteuid() != 0) return;
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RelaySecret s;
        std::string w;
        char go = 0;
        bool ok = s.load(moved, w) && ::setresgid(65534, 65534, 65534) == 0 &&
                  ::setresuid(65534, 65534, 65534) == 0 && ::open(moved.c_str(), O_RDONLY) < 0 &&
                  ::write(to_parent[1], "r", 1) == 1 && ::read(to_child[0], &go, 1) == 1 && s.refresh(w);
        uint64_t g = ok ? s.generation() : 0;
        _exit(ok && ::write(to_parent[1], &g, sizeof g) == sizeof g ? 0 : 1);
    }
    char ready = 0;
    ASSERT_EQ(::read(to_parent[0], &ready, 1), 1) << "the child could not load and change user";
    uint64_t generation = 0;
    ASSERT_TRUE(RelaySecret::renew(moved, generation, why)) << why;
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    uint64_t seen = 0;
    EXPECT_EQ(::read(to_parent[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen, generation);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

// What a renewal cut short may leave in the file: every reader takes the same secret, the
// one before until the new one is whole and in force; only a file with no whole record
// is refused.
TEST_F(RelaySecretFile, ARenewalCutShortLeavesOneSecretForEveryReader) {
    std::string why;
    std::vector<std::string> texts;
    std::vector<RelaySecret> secrets(4);
    ASSERT_TRUE(secrets[0].load_or_make(path_, why)) << why;
    texts.push_back(text());
    for (size_t g = 1; g < secrets.size(); ++g) {
        uint64_t generation = 0;
        ASSERT_TRUE(RelaySecret::renew(path_, generation, why)) << why;
        ASSERT_TRUE(secrets[g].load(path_, why)) << why;
        texts.push_back(text());
    }
    const std::string& v1 = texts[0];
    ASSERT_EQ(v1.size(), 92u);
    ASSERT_EQ(texts[1].rfind("vx relay secret 2\n", 0), 0u);
    // A record (0 or 1) of generation `from`'s file, its first `cut` octets from `to`'s.
    auto torn = [&](size_t from, size_t to, size_t record, size_t cut) {
        std::string t = texts[from];
        size_t at = 92 + 91 * record;
        t.replace(at, cut, texts[to].substr(at, cut));
        return t;
    };
    std::string both_torn = torn(2, 3, 0, 50);
    both_torn.replace(92 + 91 + 20, 10, "0123456789");
    struct Case {
        const char* what;
        std::string text;
        int secret;  // -1: refused
    } cases[] = {
        {"the first renewal's records begun", v1 + texts[1].substr(92, 40), 0},
        {"its records whole, the header not yet changed", v1 + texts[1].substr(92), 0},
        {"its records not yet written (a crash while the file grew)", v1 + std::string(182, '\0'), 0},
        {"the first renewal done", texts[1], 1},
        {"the second renewal's record torn", torn(1, 2, 1, 50), 1},
        {"the second renewal done", texts[2], 2},
        {"the third renewal's record torn", torn(2, 3, 0, 50), 2},
        {"the third renewal's generation written, not its secret", torn(2, 3, 0, 16), 2},
        {"the third renewal done", texts[3], 3},
        {"no whole record", both_torn, -1},
        {"version 1 followed by something else", v1 + "vx relay secret 2\n", -1},
        {"version 2 cut short", texts[3].substr(0, 200), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text);
        RelaySecret s;
        why.clear();
        ASSERT_EQ(s.load(path_, why), c.secret >= 0) << why;
        if (c.secret < 0) {
            EXPECT_NE(why.find(path_), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(s.generation(), static_cast<uint64_t>(c.secret));
        for (size_t g = 0; g < secrets.size(); ++g)
            EXPECT_EQ(proves(secrets[g], s), static_cast<int>(g) == c.secret) << "generation " << g;
        // A renewal from here goes on from the secret in force, and leaves a whole file.
        uint64_t generation = 0;
        ASSERT_TRUE(RelaySecret::renew(path_, generation, why)) << why;
        EXPECT_EQ(generation, static_cast<uint64_t>(c.secret) + 1);
        ASSERT_TRUE(s.refresh(why)) << why;
        EXPECT_EQ(s.generation(), generation);
        EXPECT_FALSE(proves(secrets[c.secret], s));
    }
}

// The relay's check of an answer that arrives after a renewal: the server proved itself
// under the secret in force when it read the challenge, which is the one the association
// opened under only when the renewal came in between; afterwards the secret before
// proves nothing.
TEST_F(RelaySecretFile, AnAnswerAcrossARenewal) {
    std::string why;
    RelaySecret before;
    ASSERT_TRUE(before.load_or_make(path_, why)) << why;
    uint64_t generation = 0;
    ASSERT_TRUE(RelaySecret::renew(path_, generation, why)) << why;
    RelaySecret renewed, other;
    ASSERT_TRUE(renewed.load(path_, why)) << why;
    ASSERT_TRUE(other.load_or_make(dir_ + "/other", why)) << why;
    RelaySecret none;
    struct Case {
        const char* what;
        const RelaySecret &opened, &server, &now;
        bool ok;
    } cases[] = {
        {"no renewal", renewed, renewed, renewed, true},
        {"renewed after the server read the challenge", before, before, renewed, true},
        {"renewed before the server read the challenge", before, renewed, renewed, true},
        {"opened after the renewal, answered under the secret before", renewed, before, renewed, false},
        {"opened before the renewal, answered under another secret", before, other, renewed, false},
        {"the file refused when the answer arrives", before, before, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelaySecret::Nonce nonce;
        RelaySecret::Digest expect;
        Asn1Value challenge, answer, confirm;
        ASSERT_TRUE(c.opened.challenge(nonce, challenge));
        ASSERT_TRUE(c.server.answer(challenge, 7000, answer, expect));
        EXPECT_EQ(RelaySecret::check_answer_across(c.now, c.opened, nonce, answer, 7000, confirm), c.ok);
        if (c.ok) {
            EXPECT_TRUE(RelaySecret::confirms(expect, confirm)) << "confirmed under another secret";
        }
    }
}

// Renewals at once take turns, and a reader meanwhile always reads one whole secret.
TEST_F(RelaySecretFile, RenewalsAtOnceTakeTurnsWhileReadersRead) {
    RelaySecret reader;
    std::string why;
    ASSERT_TRUE(reader.load_or_make(path_, why)) << why;
    constexpr int kRenewers = 4, kEach = 15;
    std::vector<pid_t> pids;
    for (int i = 0; i < kRenewers; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string w;
            uint64_t g;
            for (int k = 0; k < kEach; ++k)
                if (!RelaySecret::renew(path_, g, w)) _exit(1);
            _exit(0);
        }
        pids.push_back(pid);
    }
    size_t reads = 0, refused = 0;
    uint64_t last = 0;
    bool backwards = false;
    for (size_t ended = 0; ended < pids.size();) {
        ++reads;
        if (!reader.refresh(why)) ++refused;
        backwards = backwards || reader.generation() < last;
        last = reader.generation();
        int status = 0;
        pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            ++ended;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << why;
        }
    }
    EXPECT_EQ(refused, 0u) << "of " << reads << " reads: " << why;
    EXPECT_FALSE(backwards);
    ASSERT_TRUE(reader.refresh(why)) << why;
    EXPECT_EQ(reader.generation(), static_cast<uint64_t>(kRenewers * kEach));
}

// Only the owner of a file load accepts renews it; a refused renewal leaves it as it was.
TEST_F(RelaySecretFile, RenewalRefused) {
    RelaySecret made;
    std::string why;
    ASSERT_TRUE(made.load_or_make(path_, why)) << why;
    const std::string good = text();
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
    } cases[] = {
        {"group may read", good, 0640},
        {"others may write", good, 0602},
        {"not a secret file", "vx relay secret 1\nnothing\n", 0600},
        {"another version", "vx relay secret 3\n" + good.substr(18), 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text, c.mode);
        uint64_t generation = 99;
        why.clear();
        EXPECT_FALSE(RelaySecret::renew(path_, generation, why));
        EXPECT_EQ(generation, 99u);
        EXPECT_NE(why.find(path_), std::string::npos) << why;
        EXPECT_EQ(text(), c.text) << "changed";
    }
    uint64_t generation = 0;
    ::unlink(path_.c_str());
    EXPECT_FALSE(RelaySecret::renew(path_, generation, why));
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(path_)) << "made by a renewal";
    write(good);
    ASSERT_EQ(::rename(path_.c_str(), (dir_ + "/real").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/real").c_str(), path_.c_str()), 0);
    EXPECT_FALSE(RelaySecret::renew(path_, generation, why)) << "through a link";
    EXPECT_FALSE(RelaySecret::renew("", generation, why));
}

Asn1Value bits(const unsigned char* p, unsigned long nbits, const Asn1Tag& tag = TAG_CONT(1)) {
    Asn1Value v;
    v.encode_bits(tag, p, nbits);
    return v;
}

std::vector<unsigned char> octets(const Asn1Value& v) {
    std::vector<unsigned char> out(80);
    unsigned long n = out.size() * 8;
    EXPECT_TRUE(v.decode_bits(out.data(), n));
    out.resize(n / 8);
    return out;
}

// Each end proves itself only with the exact answer to this association's challenge: a
// changed, shortened, replayed or reflected value, another port, or a value of another
// shape proves nothing; nothing that travels is the secret.
TEST_F(RelaySecretFile, ChallengeAndAnswer) {
    RelaySecret s;
    std::string why;
    ASSERT_TRUE(s.load_or_make(path_, why)) << why;
    const std::string file = text();
    const std::string secret_hex = file.substr(file.find('\n') + 1, 64);

    RelaySecret::Nonce nonce, earlier_nonce;
    RelaySecret::Digest expect, earlier_expect;
    Asn1Value challenge, answer, confirm, earlier_challenge, earlier_answer, earlier_confirm;
    ASSERT_TRUE(s.challenge(earlier_nonce, earlier_challenge));
    ASSERT_TRUE(s.answer(earlier_challenge, 7000, earlier_answer, earlier_expect));
    ASSERT_TRUE(s.check_answer(earlier_nonce, earlier_answer, 7000, earlier_confirm));
    ASSERT_TRUE(s.challenge(nonce, challenge));
    EXPECT_NE(nonce, earlier_nonce) << "a fresh nonce each time";
    ASSERT_TRUE(s.answer(challenge, 7000, answer, expect));
    ASSERT_TRUE(s.check_answer(nonce, answer, 7000, confirm));
    EXPECT_TRUE(RelaySecret::confirms(expect, confirm));
    EXPECT_EQ(octets(challenge).size(), 32u);
    EXPECT_EQ(octets(answer).size(), 64u);
    EXPECT_EQ(octets(confirm).size(), 32u);
    for (const Asn1Value* v : {&challenge, &answer, &confirm}) {
        DataUnit d = *v;
        std::string h;
        for (unsigned long i = 0; i < d.size(); ++i) {
            char x[3];
            std::snprintf(x, sizeof x, "%02x", d[i]);
            h += x;
        }
        EXPECT_EQ(h.find(secret_hex.substr(0, 16)), std::string::npos) << "the secret travels";
    }

    // The relay's check of what the server answered.
    const std::vector<unsigned char> a = octets(answer);
    auto changed = [&](size_t at) {
        std::vector<unsigned char> b = a;
        b[at] ^= 1;
        return bits(b.data(), 512);
    };
    std::vector<unsigned char> echoed(nonce.begin(), nonce.end());
    echoed.insert(echoed.end(), a.begin() + 32, a.end());
    struct Answer {
        const char* what;
        Asn1Value v;
        unsigned short port;
        bool ok;
    } answers[] = {
        {"the answer", answer, 7000, true},
        {"for another port", answer, 7001, false},
        {"its nonce changed", changed(0), 7000, false},
        {"its digest changed", changed(63), 7000, false},
        {"an earlier association's answer", earlier_answer, 7000, false},
        {"the relay's own nonce sent back", bits(echoed.data(), 512), 7000, false},
        {"a bit short", bits(a.data(), 511), 7000, false},
        {"as the charstring alternative", bits(a.data(), 512, TAG_CONT(0)), 7000, false},
        {"none", Asn1Value(), 7000, false},
    };
    for (const Answer& c : answers) {
        Asn1Value out;
        EXPECT_EQ(s.check_answer(nonce, c.v, c.port, out), c.ok) << c.what;
    }

    // The server's check of the relay's confirmation.
    const std::vector<unsigned char> c = octets(confirm);
    std::vector<unsigned char> flipped = c;
    flipped[31] ^= 0x80;
    struct Confirm {
        const char* what;
        Asn1Value v;
        bool ok;
    } confirms[] = {
        {"the confirmation", confirm, true},
        {"changed", bits(flipped.data(), 256), false},
        {"an earlier association's", earlier_confirm, false},
        {"the server's own digest sent back", bits(a.data() + 32, 256), false},
        {"the challenge", challenge, false},
        {"an octet more", bits(c.data(), 264), false},
        {"none", Asn1Value(), false},
    };
    for (const Confirm& x : confirms) EXPECT_EQ(RelaySecret::confirms(expect, x.v), x.ok) << x.what;

    // Without a secret nothing is proven either way.
    RelaySecret none;
    Asn1Value out;
    RelaySecret::Digest d;
    EXPECT_FALSE(none.challenge(nonce, out));
    EXPECT_FALSE(none.answer(challenge, 7000, out, d));
    EXPECT_FALSE(none.check_answer(nonce, answer, 7000, out));
    s.clear();
    EXPECT_FALSE(s.check_answer(nonce, answer, 7000, out));
}

TEST(RelaySecretPath, UnderTheRuntimeFolder) {
    const char* old = std::getenv("VX_RUNTIME");
    std::string keep = old ? old : "";
    setenv("VX_RUNTIME", "/opt/vx", 1);
    EXPECT_EQ(RelaySecret::default_path(), "/opt/vx/data/vx_mis_relay.secret");
    unsetenv("VX_RUNTIME");
    EXPECT_EQ(RelaySecret::default_path(), "");
    if (old) setenv("VX_RUNTIME", keep.c_str(), 1);
}

}  // namespace

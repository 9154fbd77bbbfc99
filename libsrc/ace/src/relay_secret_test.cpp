// Tests of the relay's shared secret (RelaySecret.h): the file made once then read, files
// refused, challenge and answer, and its path under the runtime folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
